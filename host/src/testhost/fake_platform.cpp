/*
 * Test doubles for the platform services. Each keeps its state under a mutex so tests may drive it
 * from other threads, records calls as counters or logs that a test reads back, and answers with
 * what the test set beforehand, including failures armed ahead of time. FakeClipboard also flags
 * use outside run_owned.
 */
#include "testhost/fake_platform.h"

#include <chrono>
#include <utility>

#include "support/timed_wait.h"

namespace corvinhall::fakes {

FakeEvents::~FakeEvents() {
  // Threads that sent events have ended, but only their last use of the lock
  // orders what they wrote before the log is freed.
  std::lock_guard<std::mutex> l(mu_);
}

void FakeEvents::emit(std::string_view event, const Json& payload) {
  std::lock_guard<std::mutex> l(mu_);
  // Entries are numbered from 1 in order, so an entry's number equals the log size just after it
  // was added, and a reader passes the last number it saw as `after`.
  log_.push_back({log_.size() + 1, std::string(event), 0, payload});
  cv_.notify_all();
}

void FakeEvents::send_channel(std::uint64_t channel, const Json& message, Taken taken) {
  // taken runs before mu_ is taken, so a callback that itself emits does not deadlock on the
  // non-recursive mutex.
  if (taken) taken();
  std::lock_guard<std::mutex> l(mu_);
  log_.push_back({log_.size() + 1, "", channel, message});
  cv_.notify_all();
}

std::vector<FakeEvents::Delivery> FakeEvents::since(std::uint64_t after, int wait_ms) {
  std::unique_lock<std::mutex> l(mu_);
  // The wait's outcome is ignored: whatever is logged when it ends is returned, possibly nothing.
  // With wait_ms 0 it answers at once.
  if (wait_ms > 0) (void)wait_at_most(cv_, l, std::chrono::milliseconds(wait_ms), [&] { return log_.size() > after; });
  std::vector<Delivery> out;
  for (std::size_t i = after; i < log_.size(); ++i) out.push_back(log_[i]);
  return out;
}

namespace {
std::string entry_key(std::string_view service, std::string_view user) {
  // The newline separates the parts, so two service and user pairs share a key only when a service
  // holds a newline.
  return std::string(service) + '\n' + std::string(user);
}
}  // namespace

Result<std::optional<SecureBytes>, shell::KeyStore::Error> FakeKeyStore::read(std::string_view service,
                                                                              std::string_view user) {
  std::lock_guard<std::mutex> l(mu_);
  // An armed failure answers every read and write until fail_with(nullopt) clears it; unlike the
  // clipboard's failures, it is not used up.
  if (failure_) return err(*failure_);
  auto it = entries_.find(entry_key(service, user));
  // A missing entry is a success with no value, not an error.
  if (it == entries_.end()) return std::optional<SecureBytes>();
  return std::optional<SecureBytes>(SecureBytes(it->second.data(), it->second.size()));
}

Result<void, shell::KeyStore::Error> FakeKeyStore::write(std::string_view service, std::string_view user,
                                                         const SecureBytes& secret) {
  std::lock_guard<std::mutex> l(mu_);
  if (failure_) return err(*failure_);
  // Overwrites any earlier secret for the same pair; writes_ counts each successful write,
  // overwrites included.
  entries_[entry_key(service, user)] = Bytes(secret.data(), secret.data() + secret.size());
  ++writes_;
  return {};
}

void FakeKeyStore::fail_with(std::optional<Error> e) {
  std::lock_guard<std::mutex> l(mu_);
  failure_ = std::move(e);
}

std::size_t FakeKeyStore::writes() const {
  std::lock_guard<std::mutex> l(mu_);
  return writes_;
}

std::optional<std::filesystem::path> FakeDialogs::pick_backup_file() {
  std::lock_guard<std::mutex> l(mu_);
  return file_;
}
std::optional<std::filesystem::path> FakeDialogs::pick_folder() {
  std::lock_guard<std::mutex> l(mu_);
  return folder_;
}
void FakeDialogs::answer_file(std::optional<std::filesystem::path> p) {
  std::lock_guard<std::mutex> l(mu_);
  file_ = std::move(p);
}
void FakeDialogs::answer_folder(std::optional<std::filesystem::path> p) {
  std::lock_guard<std::mutex> l(mu_);
  folder_ = std::move(p);
}

Result<void, std::string> FakeWindow::print() {
  std::lock_guard<std::mutex> l(mu_);
  // print_error stays set, so every print fails until a test clears it, and prints counts only
  // successes.
  if (print_error) return err(*print_error);
  ++prints;
  return {};
}
void FakeWindow::reload() {
  std::lock_guard<std::mutex> l(mu_);
  ++reloads;
}
void FakeWindow::end_page_process() {
  std::lock_guard<std::mutex> l(mu_);
  ++page_process_ends;
}
void FakeWindow::on_page_lost(std::function<void()> lost) {
  std::lock_guard<std::mutex> l(mu_);
  page_lost = std::move(lost);
}
void FakeWindow::cover_page() {
  std::lock_guard<std::mutex> l(mu_);
  ++covers;
}
void FakeWindow::show_and_focus() {
  std::lock_guard<std::mutex> l(mu_);
  ++shows;
}
void FakeWindow::request_exit(int code) {
  std::lock_guard<std::mutex> l(mu_);
  exit_code = code;
}
void FakeWindow::drop_page_leftovers() {
  {
    std::lock_guard<std::mutex> l(mu_);
    ++drops;
  }
  // on_drop runs after mu_ is let go, so it may call back into the window.
  if (on_drop) on_drop();
}

Result<void, std::string> FakeOpener::open_uri(const std::string& uri) {
  std::lock_guard<std::mutex> l(mu_);
  if (error) return err(*error);
  opened.push_back(uri);
  return {};
}

bool FakeClipboard::run_owned(const std::function<void()>& work) {
  // owner_ is recursive, so work may call run_owned again on the same thread. A second thread
  // waits until the first one's work is done.
  std::lock_guard<std::recursive_mutex> owner(owner_);
  {
    std::lock_guard<std::mutex> l(mu_);
    ++depth_;
  }
  work();
  std::lock_guard<std::mutex> l(mu_);
  --depth_;
  return true;
}

Result<void, std::string> FakeClipboard::set_secret_text(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  // Use outside run_owned is recorded, not refused; the call still goes ahead.
  if (depth_ == 0) misused_ = true;
  // An armed failure answers once: exchange clears it as it is returned.
  if (fail_set_) return err(*std::exchange(fail_set_, std::nullopt));
  text_ = text;
  hinted_ = true;
  return {};
}

Result<std::optional<SecureString>, std::string> FakeClipboard::read_text() {
  std::lock_guard<std::mutex> l(mu_);
  if (depth_ == 0) misused_ = true;
  ++reads_;
  if (fail_read_) return err(*std::exchange(fail_read_, std::nullopt));
  if (!text_) return std::optional<SecureString>();
  return std::optional<SecureString>(SecureString(*text_));
}

Result<void, std::string> FakeClipboard::clear() {
  // The probe is copied out and run without mu_, so it can call text() or hinted() to look at the
  // clipboard just before the clear.
  std::function<void()> probe;
  {
    std::lock_guard<std::mutex> l(mu_);
    probe = probe_;
  }
  if (probe) probe();
  std::lock_guard<std::mutex> l(mu_);
  if (depth_ == 0) misused_ = true;
  // The clear is counted even when an armed failure then answers it.
  ++clears_;
  if (fail_clear_) return err(*std::exchange(fail_clear_, std::nullopt));
  text_.reset();
  hinted_ = false;
  return {};
}

void FakeClipboard::set_other_text(std::optional<std::string> text) {
  std::lock_guard<std::mutex> l(mu_);
  // Plays another program writing to the clipboard: no ownership check, and hinted_ is cleared.
  text_ = std::move(text);
  hinted_ = false;
}

void FakeClipboard::fail_set(std::optional<std::string> e) {
  std::lock_guard<std::mutex> l(mu_);
  fail_set_ = std::move(e);
}
void FakeClipboard::fail_read(std::optional<std::string> e) {
  std::lock_guard<std::mutex> l(mu_);
  fail_read_ = std::move(e);
}
void FakeClipboard::fail_clear(std::optional<std::string> e) {
  std::lock_guard<std::mutex> l(mu_);
  fail_clear_ = std::move(e);
}
void FakeClipboard::on_clear(std::function<void()> probe) {
  std::lock_guard<std::mutex> l(mu_);
  probe_ = std::move(probe);
}
std::optional<std::string> FakeClipboard::text() {
  std::lock_guard<std::mutex> l(mu_);
  return text_;
}
bool FakeClipboard::hinted() {
  std::lock_guard<std::mutex> l(mu_);
  return hinted_;
}
int FakeClipboard::reads() {
  std::lock_guard<std::mutex> l(mu_);
  return reads_;
}
int FakeClipboard::clears() {
  std::lock_guard<std::mutex> l(mu_);
  return clears_;
}
bool FakeClipboard::misused() {
  std::lock_guard<std::mutex> l(mu_);
  return misused_;
}

void FakeSessionEvents::start(std::function<void(Cause)> on_lock) {
  std::lock_guard<std::mutex> l(mu_);
  ++starts_;
  handler_ = std::move(on_lock);
}
void FakeSessionEvents::raise(Cause cause) {
  std::function<void(Cause)> h;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The handler is copied and called outside mu_, so it may call start() without deadlock;
    // raise() before any start() does nothing.
    h = handler_;
  }
  if (h) h(cause);
}
int FakeSessionEvents::starts() {
  std::lock_guard<std::mutex> l(mu_);
  return starts_;
}

}  // namespace corvinhall::fakes
