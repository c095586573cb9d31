#pragma once
// A receive session and a scripted phone that talks to it over 127.0.0.1, for
// the fuzz targets of the handshake and of the transfer messages. The phone
// reads the session's keys from its pairing text, so what it sends
// authenticates and the session gets past message 1.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fuzz_check.h"
#include "phone/staging.h"
#include "phone/transfer_session.h"
#include "phone_sim/scripted_phone.h"

namespace corvinhall::fuzz {

using phone::TransferState;
using Phase = TransferState::Phase;

// Bounds a wait for the session: far above what one input takes, so reaching
// it means the session hung, which is a finding.
inline constexpr phone::Millis kHung{20'000};

class SessionRun {
 public:
  SessionRun() {
    // Each input starts without a copy to resume.
    std::filesystem::remove_all(staging());
    // The address is only written into the pairing text; the phone connects to 127.0.0.1.
    auto started = phone::TransferSession::start(staging(), {{192, 168, 1, 20}}, phone::SessionTimeouts{},
                                                 [this](const TransferState& s) { seen(s); });
    FUZZ_CHECK(started);
    session_ = std::move(*started);
    FUZZ_CHECK(phone_.connect(session_->port()));
  }

  ~SessionRun() {
    // End of stream: the session reads what is left, then its thread ends.
    phone_.shutdown_send();
    FUZZ_CHECK(session_->wait_thread_end(kHung));
    session_->cancel();
    FUZZ_CHECK(session_->state().is_final());
    phone_.close();
    // The thread drops its reference just after it signals its end; the input
    // ends once the session is gone, or the leak check would race with it.
    std::weak_ptr<phone::TransferSession> gone = session_;
    session_.reset();
    const auto until = std::chrono::steady_clock::now() + kHung;
    while (!gone.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    FUZZ_CHECK(gone.expired());
    std::filesystem::remove_all(staging());
  }

  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  // The session's staging folder, emptied before and after each input.
  static const std::filesystem::path& staging() {
    static phone_sim::TempDir root;
    static const std::filesystem::path path = root.path() / phone::kStagingFolder;
    return path;
  }

  phone::TransferSession& session() { return *session_; }
  phone_sim::ScriptedPhone& phone() { return phone_; }

  // The first state shown that `pred` accepts; a session that shows none is hung.
  template <class Pred>
  TransferState wait_for(Pred pred) {
    std::unique_lock<std::mutex> l(mu_);
    bool met = cv_.wait_for(l, kHung, [&] { return matched(pred).has_value(); });
    FUZZ_CHECK(met);
    return *matched(pred);
  }

  // The staged payload as it was when the session showed "received".
  std::optional<Bytes> received() {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
  }

 private:
  void seen(const TransferState& s) {
    std::lock_guard<std::mutex> g(mu_);
    // Nothing follows an end.
    FUZZ_CHECK(states_.empty() || !states_.back().is_final());
    if (s.phase == Phase::Received) {
      std::ifstream in(staging() / phone::kPayloadName, std::ios::binary);
      FUZZ_CHECK(in.good());
      received_.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    states_.push_back(s);
    cv_.notify_all();
  }

  template <class Pred>
  std::optional<TransferState> matched(Pred& pred) const {
    for (const auto& s : states_)
      if (pred(s)) return s;
    return std::nullopt;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TransferState> states_;
  std::optional<Bytes> received_;
  std::shared_ptr<phone::TransferSession> session_;
  phone_sim::ScriptedPhone phone_;
};

}  // namespace corvinhall::fuzz
