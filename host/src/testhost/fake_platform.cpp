#include "testhost/fake_platform.h"

#include <chrono>

namespace corvinhall::fakes {

void FakeEvents::emit(std::string_view event, const Json& payload) {
  std::lock_guard<std::mutex> l(mu_);
  log_.push_back({log_.size() + 1, std::string(event), 0, payload});
  cv_.notify_all();
}

void FakeEvents::send_channel(std::uint64_t channel, const Json& message) {
  std::lock_guard<std::mutex> l(mu_);
  log_.push_back({log_.size() + 1, "", channel, message});
  cv_.notify_all();
}

std::vector<FakeEvents::Delivery> FakeEvents::since(std::uint64_t after, int wait_ms) {
  std::unique_lock<std::mutex> l(mu_);
  if (wait_ms > 0)
    cv_.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return log_.size() > after; });
  std::vector<Delivery> out;
  for (std::size_t i = after; i < log_.size(); ++i) out.push_back(log_[i]);
  return out;
}

namespace {
std::string entry_key(std::string_view service, std::string_view user) {
  return std::string(service) + '\n' + std::string(user);
}
}  // namespace

Result<std::optional<SecureBytes>, shell::KeyStore::Error> FakeKeyStore::read(std::string_view service,
                                                                             std::string_view user) {
  std::lock_guard<std::mutex> l(mu_);
  if (failure_) return err(*failure_);
  auto it = entries_.find(entry_key(service, user));
  if (it == entries_.end()) return std::optional<SecureBytes>();
  return std::optional<SecureBytes>(SecureBytes(it->second.data(), it->second.size()));
}

Result<void, shell::KeyStore::Error> FakeKeyStore::write(std::string_view service, std::string_view user,
                                                         const SecureBytes& secret) {
  std::lock_guard<std::mutex> l(mu_);
  if (failure_) return err(*failure_);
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
  ++prints;
  return {};
}
void FakeWindow::reload() {
  std::lock_guard<std::mutex> l(mu_);
  ++reloads;
}
void FakeWindow::show_and_focus() {
  std::lock_guard<std::mutex> l(mu_);
  ++shows;
}
void FakeWindow::request_exit(int code) {
  std::lock_guard<std::mutex> l(mu_);
  exit_code = code;
}

Result<void, std::string> FakeOpener::open_uri(const std::string& uri) {
  std::lock_guard<std::mutex> l(mu_);
  opened.push_back(uri);
  return {};
}

Result<void, std::string> FakeClipboard::set_secret_text(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  text_ = text;
  hinted = true;
  return {};
}
Result<std::optional<std::string>, std::string> FakeClipboard::read_text() {
  std::lock_guard<std::mutex> l(mu_);
  return text_;
}
Result<void, std::string> FakeClipboard::clear() {
  std::lock_guard<std::mutex> l(mu_);
  text_.reset();
  hinted = false;
  return {};
}
void FakeClipboard::set_other_text(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  text_ = text;
  hinted = false;
}

}  // namespace corvinhall::fakes
