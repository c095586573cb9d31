/*
 * Starts the program. The application context is built from the embedded asset table on a thread
 * with an 8 MiB stack, and the shell then builds from that context. Unless the shell handed over
 * to a running instance, the app, its commands and dispatcher are wired and the shell's event loop
 * runs with the setup and exit hooks. Every start-up failure writes one message to the error
 * stream and yields exit code 101.
 */
#include "wiring/startup.h"

#include <pthread.h>

#include <cstring>
#include <optional>
#include <ostream>

#include "wiring/all_commands.h"
#include "wiring/exit_handler.h"

namespace corvinhall {

// Stack size for the thread that parses the assets and builds the context.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// fn is copied to the heap so the thread entry receives one pointer; the thread is joined before
// returning, so captures by reference in fn stay valid.
Result<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return err(std::string(std::strerror(e)));
  // A failure here stays in e, so creation is skipped and the same path below reports it.
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto* job = new std::function<void()>(fn);
  if (e == 0) {
    e = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* f = static_cast<std::function<void()>*>(p);
          (*f)();
          return nullptr;
        },
        job);
  }
  // Destroyed on every path once creation was tried; a created thread does not depend on the
  // attributes object.
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete job;
    return err(std::string(std::strerror(e)));
  }
  // The name stays under the 16-byte limit Linux puts on thread names.
  pthread_setname_np(thread, "gen-context");
  // Waits for fn, so everything it wrote is complete before run reads it.
  pthread_join(thread, nullptr);
  delete job;
  return {};
}

int run(Shell& shell, ByteView asset_blob, std::ostream& errors) {
  AppStates states;

  std::optional<Result<AppContext, std::string>> built;
  auto started = run_on_thread(kContextStack, [&] {
    // Exceptions become an error result here, since nothing outside the thread could catch them.
    try {
      auto table = AssetTable::parse(asset_blob);
      if (!table) {
        built.emplace(err(table.error()));
        return;
      }
      built.emplace(generated_context(std::move(*table)));
    } catch (const std::exception& e) {
      built.emplace(err(std::string(e.what())));
    }
  });
  if (!started) {
    errors << "unable to create thread with 8MiB stack: " << started.error() << '\n';
    return 101;
  }
  // An empty result is reported as "no result".
  if (!built || !built->ok()) {
    errors << "the generated context failed during creation: " << (built ? built->error() : "no result") << '\n';
    return 101;
  }
  const AppContext& context = built->value();

  auto outcome = shell.build(context);
  if (!outcome) {
    errors << "error while building Corvinhall: " << outcome.error() << '\n';
    return 101;
  }
  // Another instance took over: exit with 0 without building the app or its commands.
  if (*outcome == Shell::Built::HandedOver) return 0;

  TaskRuntime runtime;
  App app{context, states, shell.platform(), runtime};
  CommandRegistry registry;
  register_all_commands(registry);
  Dispatcher dispatcher(app, std::move(registry));

  // setup runs when the loop is ready and on_exit when it ends; a failing setup comes back as an
  // error and gives 101.
  auto code = shell.run(
      app, dispatcher, [&]() { return setup(app, shell); }, [&]() { on_exit(app); });
  int result = code ? *code : 101;
  if (!code) errors << "Failed to setup app: " << code.error() << '\n';
  errors.flush();
  // Tasks still running are not awaited: the states, the runtime and the
  // dispatcher they use must not be destroyed under them.
  shell.end_process(result);
  return result;
}

}  // namespace corvinhall
