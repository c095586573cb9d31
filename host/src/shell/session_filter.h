#pragma once
// Turns the login manager's signals into lock causes, one per event. A screen
// locker usually answers the manager's Lock signal by raising LockedHint a
// moment later; that hint belongs to the same lock and raises nothing more.

#include <cstdint>
#include <optional>

#include "core/platform.h"

namespace corvinhall::shell {

class SessionFilter {
 public:
  using Cause = SessionEvents::Cause;
  // How long after a Lock signal a rising LockedHint counts as the same lock.
  static constexpr std::uint64_t kHintWindowMs = 10'000;

  // The session's state when watching starts; raises nothing.
  void baseline(bool active, bool locked_hint) {
    active_ = active;
    hint_ = locked_hint;
  }
  std::optional<Cause> prepare_for_sleep(bool starting) {
    if (starting) return Cause::Sleep;
    return std::nullopt;
  }
  std::optional<Cause> lock_signal(std::uint64_t now_ms) {
    covered_until_ = now_ms + kHintWindowMs;
    return Cause::ScreenLock;
  }
  std::optional<Cause> locked_hint(bool value, std::uint64_t now_ms) {
    bool rose = value && !hint_;
    hint_ = value;
    if (!rose) return std::nullopt;
    bool covered = now_ms < covered_until_;
    covered_until_ = 0;
    if (covered) return std::nullopt;
    return Cause::ScreenLock;
  }
  std::optional<Cause> active(bool value) {
    bool left = active_ && !value;
    active_ = value;
    if (left) return Cause::UserSwitch;
    return std::nullopt;
  }

 private:
  bool active_ = true;
  bool hint_ = false;
  std::uint64_t covered_until_ = 0;
};

}  // namespace corvinhall::shell
