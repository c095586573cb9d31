/*
 * Keeps a received copy in a staging folder, with a small JSON record of vault, copy, size and
 * start time beside the payload. resume_offset reads that record through read_meta and parse_meta,
 * then returns the bytes already on disk or removes the folder. open_payload then either cuts the
 * payload to that offset and appends, or starts fresh and writes a new record. StagedPayload
 * queues byte views, writes them in one call and starts writeback every 8 MiB. clear_stale removes
 * a folder whose record is missing or outside the 24-hour window.
 */
#include "phone/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/json.h"

namespace corvinhall::phone {

namespace fs = std::filesystem;

std::string meta_json(const Meta& m) {
  Json j = Json::object();
  j["vaultId"] = m.vault_id;
  j["copyId"] = m.copy_id;
  j["bytes"] = m.bytes;
  j["startedAt"] = m.started_at;
  // Indent -1 gives compact output; invalid UTF-8 is replaced rather than thrown on.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_count(const Json& v, std::uint64_t& out) {
  // Negative or fractional numbers are refused, not converted.
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

}  // namespace

std::optional<Meta> parse_meta(std::string_view text) {
  // nlohmann keeps the last of repeated keys; a repeated field makes the record unreadable.
  bool repeated = false;
  std::set<std::string> seen;
  static const std::set<std::string> kKnown = {"vaultId", "copyId", "bytes", "startedAt"};
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Only keys of the top-level value are watched; unknown keys may repeat freely.
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (kKnown.count(k) != 0 && !seen.insert(k).second) repeated = true;
    }
    return true;
  };
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  Json j = Json::parse(text.begin(), text.end(), watch, false);
  if (j.is_discarded() || repeated) return std::nullopt;
  Meta m;
  if (j.is_object()) {
    auto get = [&](const char* key) -> const Json* {
      auto it = j.find(key);
      return it == j.end() ? nullptr : &*it;
    };
    const Json *v = get("vaultId"), *c = get("copyId"), *b = get("bytes"), *s = get("startedAt");
    if (!v || !c || !b || !s) return std::nullopt;
    if (!read_text(*v, m.vault_id) || !read_text(*c, m.copy_id) || !read_count(*b, m.bytes) ||
        !read_count(*s, m.started_at))
      return std::nullopt;
    return m;
  }
  // The array form is positional and must have exactly four items.
  if (j.is_array() && j.size() == 4) {
    if (!read_text(j[0], m.vault_id) || !read_text(j[1], m.copy_id) || !read_count(j[2], m.bytes) ||
        !read_count(j[3], m.started_at))
      return std::nullopt;
    return m;
  }
  return std::nullopt;
}

std::optional<Meta> read_meta(const fs::path& folder) {
  // A record is tiny; anything large is not one of ours.
  constexpr std::size_t kMaxMeta = 64 * 1024;
  // O_NONBLOCK keeps a FIFO at this path from hanging the open; the S_ISREG test below then
  // refuses it.
  UniqueFd fd = open_file(folder / kMetaName, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (file_status(fd.get(), st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxMeta)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  // A record that shrank while it was read is not whole.
  auto got = read_up_to(fd.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (!got || *got != text.size()) return std::nullopt;
  return parse_meta(text);
}

std::uint64_t resume_offset(const fs::path& folder, const Offer& offer, std::uint64_t now) {
  auto meta = read_meta(folder);
  // An empty copy_id never resumes. With started_at 1000, a `now` of 86,400,999 still resumes and
  // 86,401,000 does not. A record from the future is refused before the subtraction could wrap.
  bool can = meta && !offer.copy_id.empty() && meta->vault_id == offer.vault_id && meta->copy_id == offer.copy_id &&
             meta->bytes == offer.bytes && now >= meta->started_at && now - meta->started_at < kResumeWindowMs;
  if (can) {
    struct stat st {};
    // A missing payload gives 0 but leaves the folder; open_payload at offset 0 then recreates
    // both files.
    if (path_status(folder / kPayloadName, st) != 0) return 0;
    // Capped at the offered size: with an offer of 1000 bytes and a 1200-byte file, this gives
    // 1000, and open_payload cuts the extra 200.
    return std::min<std::uint64_t>(meta->bytes, static_cast<std::uint64_t>(st.st_size));
  }
  (void)remove_tree(folder);
  return 0;
}

Result<UniqueFd, std::string> open_payload(const fs::path& folder, const Offer& offer, std::uint64_t offset,
                                           std::uint64_t now) {
  if (auto r = ensure_private_dir(folder); !r) return err(std::move(r.error()));
  const fs::path payload = folder / kPayloadName;
  if (offset > 0) {
    // No O_CREAT, so resuming needs the existing payload. The file is truncated to the offset,
    // then reopened with O_APPEND so new bytes follow the kept ones.
    UniqueFd f = open_file(payload, O_WRONLY | O_NOFOLLOW);
    if (!f.valid()) return err(errno_text(payload.string()));
    if (truncate_file(f.get(), offset) != 0) return err(errno_text(payload.string()));
    f.reset();
    UniqueFd a = open_file(payload, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (!a.valid()) return err(errno_text(payload.string()));
    return a;
  }
  // A fresh start empties any earlier payload; the record is written only after the payload opens.
  UniqueFd f = open_file(payload, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW, 0600);
  if (!f.valid()) return err(errno_text(payload.string()));
  const fs::path meta_path = folder / kMetaName;
  UniqueFd m = open_file(meta_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!m.valid()) return err(errno_text(meta_path.string()));
  auto text = meta_json(Meta{offer.vault_id, offer.copy_id, offer.bytes, now});
  if (int e = write_all(m.get(), as_bytes(text)); e != 0) return err("write: " + os_error_text(e));
  // The record is synced so a later resume can find it.
  if (sync_file(m.get()) != 0) return err(errno_text(meta_path.string()));
  return f;
}

Result<StagedPayload, std::string> StagedPayload::open(const fs::path& folder, const Offer& offer, std::uint64_t offset,
                                                       std::uint64_t now, PayloadWriter writer) {
  auto fd = open_payload(folder, offer, offset, now);
  if (!fd) return err(std::move(fd.error()));
  return StagedPayload(std::move(*fd), std::move(writer));
}

void StagedPayload::queue(ByteView bytes) {
  if (!bytes.empty()) queued_.push_back(bytes);
}

bool StagedPayload::write_queued() {
  // Writeback of each 8 MiB starts once they are written.
  constexpr std::uint64_t kWritebackEvery = 8u * 1024 * 1024;
  std::uint64_t total = 0;
  // The total is taken first because the queue is cleared whether or not the write succeeds.
  for (ByteView b : queued_) total += b.size();
  int e = writer_ ? writer_(fd_.get(), queued_) : write_all_vectored(fd_.get(), queued_);
  queued_.clear();
  if (e != 0) return false;
  written_ += total;
  // With 9 MiB written and writeback_ at 0, writeback starts and writeback_ becomes 9 MiB; the
  // next start comes at 17 MiB.
  if (written_ - writeback_ >= kWritebackEvery) {
    // Only a hint: a failure here shows again at the flush.
    (void)start_writeback(fd_.get());
    writeback_ = written_;
  }
  return true;
}

bool StagedPayload::flush_data() { return fd_.valid() && sync_file_data(fd_.get()) == 0; }
bool StagedPayload::flush() { return fd_.valid() && sync_file(fd_.get()) == 0; }

void StagedPayload::remove(const fs::path& folder) { (void)remove_tree(folder); }

void clear_stale(const fs::path& folder, std::uint64_t now) {
  auto meta = read_meta(folder);
  // The same 24-hour window as resume_offset, so a folder that could still resume is kept.
  bool stale = !meta || now < meta->started_at || now - meta->started_at >= kResumeWindowMs;
  std::error_code ec;
  // symlink_status looks at a link itself rather than its target; on error `ec` is set and nothing
  // is removed.
  if (stale && fs::exists(fs::symlink_status(folder, ec))) (void)remove_tree(folder);
}

}  // namespace corvinhall::phone
