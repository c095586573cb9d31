#pragma once
// A message's answer on its way back to the page. The handler, having handed
// the request on, waits a moment on the main thread: a task's answer that comes
// meanwhile is sent from there at once, which spares the main loop a wake-up
// (tens of microseconds on each task call); later answers are queued on the
// main loop as before. An answer never overtakes a job its worker queued first.

#include <atomic>
#include <chrono>

#include "shell/gtk/script_message.h"
#include "support/encoding.h"

namespace corvinhall::gtkshell {

class ReplyHandoff {
 public:
  // Long enough for an idle worker to wake and answer a quick command.
  static constexpr std::chrono::microseconds kQuickAnswer{200};

  explicit ReplyHandoff(HeldReply reply) : reply_(std::move(reply)) {}
  ReplyHandoff(const ReplyHandoff&) = delete;
  ReplyHandoff& operator=(const ReplyHandoff&) = delete;

  // Any thread, once: sends `text` (from reply_text) from the main thread.
  // True when the waiting handler took it.
  bool send(ReplyText text);

  // Main thread, in the message's handler, once: waits up to `limit` for the
  // answer, sending it if a worker hands it over meanwhile, and no longer once
  // a job is queued on the main loop. Without this wait every answer goes
  // through the main loop.
  void wait(std::chrono::microseconds limit = kQuickAnswer);

 private:
  enum State { Idle, Waiting, Handed, Elsewhere };
  HeldReply reply_;
  ReplyText text_;
  std::atomic<State> state_{Idle};
};

}  // namespace corvinhall::gtkshell
