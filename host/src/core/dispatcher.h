#pragma once
// The command dispatcher: matches a command name exactly, runs the two inline
// commands at once on the main thread and every other command as a task.

#include <array>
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

class Dispatcher {
 public:
  Dispatcher(App& app, CommandRegistry registry) : app_(app), registry_(std::move(registry)) {}

  // Main thread. Answers false when the call is not handled (no such command);
  // otherwise `respond` is called exactly once, before returning for an inline
  // command, from a task thread for the others.
  bool invoke(CommandCall call, Responder respond);

  // Runs a command's wrapper on the calling thread; a thrown exception becomes an error answer.
  Reply run(std::size_t index, const CommandCall& call);

  TaskRuntime& runtime() { return app_.runtime; }

 private:
  App& app_;
  CommandRegistry registry_;
};

}  // namespace corvinhall
