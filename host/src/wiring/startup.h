#pragma once
// Start-up: the application states, the context built on its own thread, the
// shell's build step, the setup hook and the event loop.

#include <functional>
#include <iosfwd>
#include <string>

#include "core/shell.h"
#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall {

// The setup hook: window "main", tray, lock watcher, stale transfer sweep.
Result<void, std::string> setup(App& app, Shell& shell);

// Runs the program and answers its exit code: 0 after a normal end or a
// hand-over to a running instance, 101 after a fatal start-up error, whose
// message goes to `errors`.
int run(Shell& shell, ByteView asset_blob, std::ostream& errors);

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it.
Result<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace corvinhall
