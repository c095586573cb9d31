#pragma once
// The folder a received copy is written into before the page imports it,
// with the record that lets a broken transfer continue within 24 hours.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/encoding.h"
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
// Writes every piece to the file descriptor; 0 or an errno value. Tests put
// one in front of the disk to hold a write up.
using PayloadWriter = std::function<int(int fd, std::span<const ByteView> pieces)>;

// The payload being received: opened by open_payload, appended to, flushed,
// and removed with its folder when the copy cannot be kept. Appends are
// queued and written with one call; writeback starts as bytes arrive, so the
// final flush finds little left to wait for.
class StagedPayload {
 public:
  // Without a writer the pieces go straight to the file.
  static Result<StagedPayload, std::string> open(const std::filesystem::path& folder, const Offer& offer,
                                                 std::uint64_t offset, std::uint64_t now, PayloadWriter writer = {});

  // Queues `bytes`, which must stay as they are until write_queued().
  void queue(ByteView bytes);
  // Writes every queued byte; false when the file takes no more.
  [[nodiscard]] bool write_queued();
  // The written bytes on disk: data only, or with the file's metadata.
  [[nodiscard]] bool flush_data();
  [[nodiscard]] bool flush();
  // Closes the file and removes the folder with the payload and its record.
  static void remove(const std::filesystem::path& folder);

 private:
  StagedPayload(UniqueFd fd, PayloadWriter writer) : fd_(std::move(fd)), writer_(std::move(writer)) {}
  UniqueFd fd_;
  PayloadWriter writer_;
  std::vector<ByteView> queued_;
  std::uint64_t written_ = 0;    // by this writer
  std::uint64_t writeback_ = 0;  // where the last started writeback ended
};

// Removes the folder when its record is missing, unreadable, in the future or 24 hours old.
void clear_stale(const std::filesystem::path& folder, std::uint64_t now);

}  // namespace corvinhall::phone
