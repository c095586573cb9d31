// Binds one staged file of the given size (GiB, default 1.5) into a row with
// db_run, as an import does with a document or a message's file, and prints
// how far the process's memory rose while it was bound: anonymous memory
// (sampled) and the peak resident size, which also counts the mapped file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "bench_app.h"
#include "core/dispatcher.h"
#include "support/files.h"
#include "testhost/fake_platform.h"
#include "wiring/all_commands.h"

namespace fs = std::filesystem;
using namespace corvinhall;

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return 0;
}

Reply call(Dispatcher& d, const std::string& name, Json args) {
  CommandCall c{name, std::move(args), {}, "main"};
  return d.run(*find_command(name), c);
}

}  // namespace

int main(int argc, char** argv) {
  double gib = argc > 1 ? std::atof(argv[1]) : 1.5;
  auto size = static_cast<std::size_t>(gib * 1024 * 1024 * 1024);
  bench::BenchApp bench("/tmp/corvinhall-bind-bench-XXXXXX");
  fs::path root = bench.root;
  Dispatcher& d = bench.dispatcher;
  if (!call(d, "db_import_begin", {{"snapshotFor", nullptr}}).ok) return 1;
  if (!call(d, "db_exec", {{"sql", "CREATE TABLE d (body TEXT NOT NULL)"}}).ok) return 1;

  // The staged file, written in blocks so this process never holds it.
  fs::path folder = root / "xdg" / "app.corvinhall" / "import-files";
  fs::create_directories(folder);
  {
    UniqueFd fd(::open((folder / "big.enc").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string block(8 * 1024 * 1024, 'Q');
    for (std::size_t left = size; left > 0;) {
      std::size_t n = std::min(left, block.size());
      if (write_all(fd.get(), as_bytes(std::string_view(block).substr(0, n))) != 0) return 1;
      left -= n;
    }
  }

  long anon_base = status_kib("RssAnon");
  std::ofstream("/proc/self/clear_refs") << "5";
  long resident_base = status_kib("VmRSS");
  std::atomic<bool> done{false};
  std::atomic<long> anon_peak{anon_base};
  std::thread sampler([&] {
    while (!done) {
      anon_peak = std::max(anon_peak.load(), status_kib("RssAnon"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  Reply r = call(d, "db_run",
                 {{"sql", "INSERT INTO d (body) VALUES (?)"}, {"params", Json::array({{{"stagedFile", "big.enc"}}})}});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  sampler.join();
  long resident_peak = status_kib("VmHWM");

  std::printf("staged file: %.2f GiB (%zu bytes): %s\n", gib, size,
              r.ok ? "bound" : ("refused: " + std::get<Json>(r.value).dump()).c_str());
  std::printf("db_run: %.1f s\n", seconds);
  std::printf("rise above baseline: %ld MiB anonymous (sampled), %ld MiB peak resident (mapped file included)\n",
              (anon_peak - anon_base) / 1024, (resident_peak - resident_base) / 1024);
  (void)remove_tree(root);
  return 0;
}
