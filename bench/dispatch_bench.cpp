// Dispatch overhead of a trivial command, and asset lookup + Brotli decode of
// the page bundle as the window serves it.
#include <benchmark/benchmark.h>

#include <future>

#include "core/assets.h"
#include "core/dispatcher.h"
#include "core/request_body.h"
#include "testhost/fake_platform.h"

namespace corvinhall {
namespace {

struct Fixture {
  Fixture()
      : context(*generated_context(AssetTable{})), fakes(std::nullopt), app{context, states, fakes.platform, runtime} {}
  AppContext context;
  AppStates states;
  fakes::FakePlatform fakes;
  TaskRuntime runtime;
  App app;
};

void BM_FindCommand(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_command("sync_folder_copy_out"));
    benchmark::DoNotOptimize(find_command("db_all"));
    benchmark::DoNotOptimize(find_command("db_alx"));
  }
}
BENCHMARK(BM_FindCommand);

void BM_DispatchInline(benchmark::State& state) {
  Fixture f;
  CommandRegistry r;
  r.set("lock_cause_take", [](App&, const CommandCall&) { return Reply::json(nullptr); });
  Dispatcher d(f.app, std::move(r));
  for (auto _ : state) {
    d.invoke(CommandCall{"lock_cause_take", Json::object(), {}, "main"}, [](Reply r) { benchmark::DoNotOptimize(r); });
  }
}
BENCHMARK(BM_DispatchInline);

// A task command: spawn on the runtime and wait for its answer (a full round trip through a worker).
void BM_DispatchTaskRoundTrip(benchmark::State& state) {
  Fixture f;
  CommandRegistry r;
  r.set("import_picked", [](App&, const CommandCall&) { return Reply::json(nullptr); });
  Dispatcher d(f.app, std::move(r));
  for (auto _ : state) {
    std::promise<void> done;
    d.invoke(CommandCall{"import_picked", Json::object(), {}, "main"}, [&](Reply) { done.set_value(); });
    done.get_future().wait();
  }
}
BENCHMARK(BM_DispatchTaskRoundTrip);

// A request body of one object with 200,000 members, read as the gateway
// reads it; next to the JSON library's own parse of the same text into the
// same (member-order keeping) type.
std::string many_members() {
  std::string body = "{";
  for (int i = 0; i < 200000; ++i) body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  body.back() = '}';
  return body;
}

void BM_RequestBody200kMembers(benchmark::State& state) {
  static const std::string body = many_members();
  for (auto _ : state) benchmark::DoNotOptimize(parse_request_json(as_bytes(body)));
}
BENCHMARK(BM_RequestBody200kMembers)->Unit(benchmark::kMillisecond);

void BM_RequestBody200kMembersJsonLibraryUnordered(benchmark::State& state) {
  static const std::string body = many_members();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
}
BENCHMARK(BM_RequestBody200kMembersJsonLibraryUnordered)->Unit(benchmark::kMillisecond);

void BM_ServePageBundle(benchmark::State& state) {
  auto table = AssetTable::parse(embedded_asset_blob());
  if (!table) {
    state.SkipWithError("no asset table");
    return;
  }
  std::string biggest;
  std::size_t size = 0;
  for (const auto& p : table->paths()) {
    if (table->find(p)->size > size) {
      size = table->find(p)->size;
      biggest = p;
    }
  }
  for (auto _ : state) {
    auto r = resolve_asset(*table, biggest);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(biggest);
}
BENCHMARK(BM_ServePageBundle);

void BM_ServePageShell(benchmark::State& state) {
  auto table = AssetTable::parse(embedded_asset_blob());
  for (auto _ : state) benchmark::DoNotOptimize(resolve_asset(*table, "/"));
}
BENCHMARK(BM_ServePageShell);

}  // namespace
}  // namespace corvinhall

BENCHMARK_MAIN();
