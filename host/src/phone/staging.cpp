#include "phone/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/json.h"

namespace corvinhall::phone {

namespace fs = std::filesystem;

std::string meta_json(const Meta& m) {
  Json j = Json::object();
  j["vaultId"] = m.vault_id;
  j["copyId"] = m.copy_id;
  j["bytes"] = m.bytes;
  j["startedAt"] = m.started_at;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_count(const Json& v, std::uint64_t& out) {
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
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (kKnown.count(k) != 0 && !seen.insert(k).second) repeated = true;
    }
    return true;
  };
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
  bool can = meta && !offer.copy_id.empty() && meta->vault_id == offer.vault_id && meta->copy_id == offer.copy_id &&
             meta->bytes == offer.bytes && now >= meta->started_at && now - meta->started_at < kResumeWindowMs;
  if (can) {
    struct stat st {};
    if (path_status(folder / kPayloadName, st) != 0) return 0;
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
    UniqueFd f = open_file(payload, O_WRONLY | O_NOFOLLOW);
    if (!f.valid()) return err(errno_text(payload.string()));
    if (truncate_file(f.get(), offset) != 0) return err(errno_text(payload.string()));
    f.reset();
    UniqueFd a = open_file(payload, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (!a.valid()) return err(errno_text(payload.string()));
    return a;
  }
  UniqueFd f = open_file(payload, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW, 0600);
  if (!f.valid()) return err(errno_text(payload.string()));
  const fs::path meta_path = folder / kMetaName;
  UniqueFd m = open_file(meta_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!m.valid()) return err(errno_text(meta_path.string()));
  auto text = meta_json(Meta{offer.vault_id, offer.copy_id, offer.bytes, now});
  if (int e = write_all(m.get(), as_bytes(text)); e != 0) return err("write: " + os_error_text(e));
  if (sync_file(m.get()) != 0) return err(errno_text(meta_path.string()));
  return f;
}

// Writes what it is handed, in order, on its own thread, taking everything
// handed over since its last write in one call; the first failure sticks.
class StagedPayload::Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {
    thread_ = std::thread([this] { run(); });
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    work_.notify_one();
    thread_.join();  // what was handed over is written first
  }

  // Takes `pieces` (left empty) without waiting; false after a failure.
  bool hand_over(std::vector<ByteView>& pieces) {
    std::unique_lock<std::mutex> l(mu_);
    if (error_ != 0) {
      pieces.clear();
      return false;
    }
    if (pieces.empty()) return true;
    pending_.insert(pending_.end(), pieces.begin(), pieces.end());
    pieces.clear();
    work_.notify_one();
    return true;
  }

  // Waits until everything handed over is written; false after a failure.
  bool wait() {
    std::unique_lock<std::mutex> l(mu_);
    done_.wait(l, [this] { return pending_.empty() && !busy_; });
    return error_ == 0;
  }

 private:
  void run() {
    std::vector<ByteView> pieces;
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      work_.wait(l, [this] { return !pending_.empty() || stop_; });
      if (pending_.empty()) return;
      pieces.swap(pending_);
      busy_ = true;
      l.unlock();
      // After a failure nothing more is written: the file must not get a gap.
      int e = error_ == 0 ? write(pieces) : 0;
      pieces.clear();
      l.lock();
      if (e != 0 && error_ == 0) error_ = e;
      busy_ = false;
      done_.notify_all();
    }
  }

  int write(std::span<const ByteView> pieces) {
    // Writeback of each 8 MiB starts once they are written.
    constexpr std::uint64_t kWritebackEvery = 8u * 1024 * 1024;
    std::uint64_t total = 0;
    for (ByteView b : pieces) total += b.size();
    if (int e = write_all_vectored(fd_, pieces); e != 0) return e;
    written_ += total;
    if (written_ - writeback_ >= kWritebackEvery) {
      // Only a hint: a failure here shows again at the flush.
      (void)start_writeback(fd_);
      writeback_ = written_;
    }
    return 0;
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::vector<ByteView> pending_;
  bool busy_ = false, stop_ = false;
  int error_ = 0;
  std::uint64_t written_ = 0;    // by this writer; only its thread touches these two
  std::uint64_t writeback_ = 0;  // where the last started writeback ended
  std::thread thread_;
};

Result<StagedPayload, std::string> StagedPayload::open(const fs::path& folder, const Offer& offer, std::uint64_t offset,
                                                       std::uint64_t now) {
  auto fd = open_payload(folder, offer, offset, now);
  if (!fd) return err(std::move(fd.error()));
  return StagedPayload(std::move(*fd));
}

StagedPayload::StagedPayload(UniqueFd fd) : fd_(std::move(fd)), writer_(std::make_unique<Writer>(fd_.get())) {}
StagedPayload::StagedPayload(StagedPayload&&) noexcept = default;
StagedPayload& StagedPayload::operator=(StagedPayload&& o) noexcept {
  if (this != &o) {
    writer_.reset();  // its write in flight finishes before the file it writes closes
    fd_ = std::move(o.fd_);
    queued_ = std::move(o.queued_);
    writer_ = std::move(o.writer_);
  }
  return *this;
}
StagedPayload::~StagedPayload() = default;

void StagedPayload::queue(ByteView bytes) {
  if (!bytes.empty()) queued_.push_back(bytes);
}

bool StagedPayload::write_queued_later() { return writer_ && writer_->hand_over(queued_); }
bool StagedPayload::wait_written() { return writer_ && writer_->wait(); }
bool StagedPayload::write_queued() { return write_queued_later() && wait_written(); }

bool StagedPayload::flush_data() { return wait_written() && fd_.valid() && sync_file_data(fd_.get()) == 0; }
bool StagedPayload::flush() { return wait_written() && fd_.valid() && sync_file(fd_.get()) == 0; }

void StagedPayload::remove(const fs::path& folder) { (void)remove_tree(folder); }

void clear_stale(const fs::path& folder, std::uint64_t now) {
  auto meta = read_meta(folder);
  bool stale = !meta || now < meta->started_at || now - meta->started_at >= kResumeWindowMs;
  std::error_code ec;
  if (stale && fs::exists(fs::symlink_status(folder, ec))) (void)remove_tree(folder);
}

}  // namespace corvinhall::phone
