#pragma once
// The folder a received copy is written into before the page imports it,
// with the record that lets a broken transfer continue within 24 hours.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/result.h"

namespace corvinhall::phone {

inline constexpr std::string_view kStagingFolder = "transfer-incoming";
inline constexpr std::string_view kPayloadName = "incoming.corvinhall";
inline constexpr std::string_view kMetaName = "incoming.json";
inline constexpr std::uint64_t kResumeWindowMs = 86'400'000;

struct Meta {
  std::string vault_id;
  std::string copy_id;
  std::uint64_t bytes = 0;
  std::uint64_t started_at = 0;
  bool operator==(const Meta&) const = default;
};

struct Offer {
  std::string vault_id;
  std::string copy_id;  // empty in protocol version 1
  std::uint64_t bytes = 0;
};

// Compact JSON, keys in the order vaultId, copyId, bytes, startedAt.
std::string meta_json(const Meta& m);
// The object form (unknown keys skipped, repeated known keys refused) or the array form.
std::optional<Meta> parse_meta(std::string_view text);
std::optional<Meta> read_meta(const std::filesystem::path& folder);

// Payload bytes that can be kept for this offer; 0 (after removing the folder) when it cannot resume.
std::uint64_t resume_offset(const std::filesystem::path& folder, const Offer& offer, std::uint64_t now);
// The payload opened for appending at `offset`; a fresh start (offset 0) writes a new record.
Result<UniqueFd, std::string> open_payload(const std::filesystem::path& folder, const Offer& offer,
                                           std::uint64_t offset, std::uint64_t now);
// Removes the folder when its record is missing, unreadable, in the future or 24 hours old.
void clear_stale(const std::filesystem::path& folder, std::uint64_t now);

}  // namespace corvinhall::phone
