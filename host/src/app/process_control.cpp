#include "app/process_control.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace corvinhall::updates {

Result<void, std::string> PosixProcessControl::start(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return err(std::string(std::strerror(e)));
  // The child starts with every signal at its default and none blocked,
  // whatever this process (its GUI toolkit, its threads) changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  int e = 0;
  // A descriptor of the freshly written file may still be open in a child
  // another thread is forking at this moment; that clears within moments.
  for (int attempt = 0; attempt < 20; ++attempt) {
    pid_t pid = 0;
    e = posix_spawn(&pid, argv_text[0].c_str(), nullptr, &attr, argv.data(), environ);
    if (e != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  posix_spawnattr_destroy(&attr);
  if (e != 0) return err("cannot start " + argv_text[0] + ": " + std::strerror(e));
  return {};
}

void PosixProcessControl::exit_now(int code) { ::_exit(code); }

}  // namespace corvinhall::updates
