#include "shell/gtk/reply_handoff.h"

#include <memory>
#include <thread>

#include "shell/gtk/main_thread.h"

namespace corvinhall::gtkshell {

bool ReplyHandoff::send(ReplyText text) {
  if (on_main_thread()) {
    state_.store(Elsewhere);
    send_reply(reply_.get(), text);
    return false;
  }
  text_ = std::move(text);
  State waiting = Waiting;
  if (!main_jobs_queued() && state_.compare_exchange_strong(waiting, Handed)) return true;
  state_.store(Elsewhere);
  post_to_main(
      [reply = reply_, text = std::make_shared<ReplyText>(std::move(text_))] { send_reply(reply.get(), *text); });
  return false;
}

void ReplyHandoff::wait(std::chrono::microseconds limit) {
  State idle = Idle;
  if (!state_.compare_exchange_strong(idle, Waiting)) return;  // answered already
  auto until = std::chrono::steady_clock::now() + limit;
  // Yielding rather than spinning lets a worker that shares this processor run. A job queued
  // meanwhile (a body read for a command that runs here, say) needs the main loop: the wait ends.
  while (state_.load() == Waiting && !main_jobs_queued() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  State waiting = Waiting;
  if (state_.compare_exchange_strong(waiting, Elsewhere) || waiting != Handed) return;
  send_reply(reply_.get(), text_);
}

}  // namespace corvinhall::gtkshell
