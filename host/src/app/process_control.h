#pragma once
// Starting another program and ending this one, behind an interface so that
// tests can start a program without ever ending the test process.

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace corvinhall::updates {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Starts `program` with `args` directly (never through a shell), in a
  // session of its own so it outlives this process; does not wait for it.
  // Any thread. Answers the system's error text when it cannot be started.
  virtual Result<void, std::string> start(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) = 0;
  // Ends this process at once with `code`; nothing else of the program runs
  // after it. Only a test's stand-in returns.
  virtual void exit_now(int code) = 0;
};

// The real thing: posix_spawn and _exit.
class PosixProcessControl : public ProcessControl {
 public:
  Result<void, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  [[noreturn]] void exit_now(int code) override;
};

}  // namespace corvinhall::updates
