#pragma once
// The command dispatcher: matches a command name exactly, runs the two inline
// commands at once on the main thread and every other command as a task.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "core/command.h"
#include "generated/app_config.h"

namespace corvinhall {

// Index of `name` in the command table, or nothing. Names shorter than 6 or
// longer than 23 bytes are rejected before any comparison.
std::optional<std::size_t> find_command(std::string_view name);

class CommandRegistry {
 public:
  // Installs the body of a command of the table; an unknown name is a programming error.
  void set(std::string_view name, CommandBody body);
  const CommandBody* body(std::size_t index) const;

 private:
  std::array<CommandBody, config::kCommands.size()> bodies_;
};

// Queues a job on the main thread; jobs run in the order they were queued.
using MainPoster = std::function<void(std::function<void()>)>;

// Where a command's call comes from. `read` builds it and may block (it reads
// the body) unless `at_hand`; it gives nothing when the call cannot be built,
// having answered the request itself.
struct CallSource {
  std::function<std::optional<CommandCall>()> read;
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
  // command reads its call and runs on a worker; an inline command runs on the
  // main thread. The call is stamped with the locks so far as it is admitted
  // here. `respond` is called once, unless the call could not be read.
  void dispatch(std::size_t index, CallSource source, Responder respond, MainPoster post_to_main);

  // Main thread. Hands the call to `then` on the main thread: at once when it is
  // at hand, otherwise once a worker has read it and `post_to_main` brought it back.
  void on_main_thread(CallSource source, MainPoster post_to_main, std::function<void(CommandCall)> then);

  // Any thread. Runs `job` on a worker of the task runtime.
  void on_worker(std::function<void()> job) { app_.runtime.spawn(std::move(job)); }

  // Runs a command's wrapper on the calling thread; a thrown exception becomes an error answer.
  Reply run(std::size_t index, const CommandCall& call);

 private:
  App& app_;
  CommandRegistry registry_;
};

}  // namespace corvinhall
