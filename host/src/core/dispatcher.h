#pragma once
// The command dispatcher: matches a command name exactly, runs the two inline
// commands at once on the main thread and every other command as a task.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command.h"
#include "generated/app_config.h"

namespace corvinhall {

// Index of `name` in the command table, or nothing. Names shorter than 6 or
// longer than 23 bytes are rejected before any comparison.
std::optional<std::size_t> find_command(std::string_view name);

// What is known of a call refused before its body ran.
struct RefusedCall {
  std::map<std::string, std::string> headers;  // its request's, as for a call
  std::uint64_t admitted_as = 0;
};

// What a command tells the dispatcher beside its body, where it is registered.
struct CommandTraits {
  // The body may wait long on something outside the program (a phone that
  // stops reading). Its call is read on a worker as any task's, and the body
  // then runs on the blocking pool, so none of its waits holds a worker.
  bool may_stall = false;
  // Called, on any thread, for a call refused before its body could run: its
  // body unreadable or too large, not JSON or not an object, or no thread to
  // run it. A command that keeps its calls in an order settles the call's
  // place there. A request the key or the access list refuses never counts.
  std::function<void(App&, const RefusedCall&)> refused;
};

class CommandRegistry {
 public:
  // Installs the body of a command of the table; an unknown name, or an inline
  // command said to stall, is a programming error.
  void set(std::string_view name, CommandBody body, CommandTraits traits = {});
  const CommandBody* body(std::size_t index) const;
  const CommandTraits& traits(std::size_t index) const { return traits_.at(index); }

 private:
  std::array<CommandBody, config::kCommands.size()> bodies_;
  std::array<CommandTraits, config::kCommands.size()> traits_;
};

// Queues a job on the main thread; jobs run in the order they were queued.
using MainPoster = std::function<void(std::function<void()>)>;

// Where a command's call comes from. `read` builds it and may block (it reads
// the body) unless `at_hand`. When the call cannot be built it answers the
// request itself and gives what it knows of the call.
struct CallSource {
  std::function<Result<CommandCall, RefusedCall>()> read;
  bool at_hand = false;
};

class Dispatcher {
 public:
  Dispatcher(App& app, CommandRegistry registry) : app_(app), registry_(std::move(registry)) {}

  // Main thread. Answers false when the call is not handled (no such command);
  // otherwise `respond` is called exactly once, before returning for an inline
  // command, from a task thread for the others.
  bool invoke(CommandCall call, Responder respond);

  // Main thread. The one place that decides where command `index` runs: a task
  // command reads its call and runs on a worker, or, when it may stall, on the
  // blocking pool; an inline command runs on the main thread. The call is
  // stamped with the locks so far and its place in the order of admission as
  // it is admitted here. `respond` is called once, unless the call could not
  // be read; a call that could not be read or run is refused to its command.
  void dispatch(std::size_t index, CallSource source, Responder respond, MainPoster post_to_main);

  // Main thread. Hands the call to `then` on the main thread: at once when it is
  // at hand, otherwise once a worker has read it and `post_to_main` brought it back.
  void on_main_thread(CallSource source, MainPoster post_to_main, std::function<void(CommandCall)> then);

  // Any thread. Runs `job` on a worker of the task runtime.
  void on_worker(std::function<void()> job) { app_.runtime.spawn(std::move(job)); }

  // Runs a command's wrapper on the calling thread; a thrown exception becomes an error answer.
  Reply run(std::size_t index, const CommandCall& call);

  // Any thread. The next place in the order of admission, for a call admitted here or by a test.
  std::uint64_t next_admission() { return ++admitted_; }

 private:
  // Runs the command and answers; gives the memory of a large call or answer back.
  void run_and_answer(std::size_t index, const CommandCall& call, const Responder& respond);
  // Tells command `index` that a call of it was refused before its body ran.
  void refuse(std::size_t index, const RefusedCall& call);

  App& app_;
  CommandRegistry registry_;
  std::atomic<std::uint64_t> admitted_{0};
};

}  // namespace corvinhall
