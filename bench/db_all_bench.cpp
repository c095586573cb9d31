// db_all over 10,000 credential-like rows as the page calls it: a JSON request
// through the IPC gateway, the query on the encrypted vault, the answer text.
// The floor is the sqlite3 command-line tool's JSON output of the same query
// on an unencrypted copy, counted by its marginal cost (the query run twice in
// one invocation minus once, so the tool's start-up is left out). The former
// answer path, which built a document tree first, is timed beside it.
#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/ipc_gateway.h"
#include "bench_app.h"
#include "core/dispatcher.h"
#include "support/encoding.h"
#include "support/files.h"
#include "testhost/fake_platform.h"
#include "vault/database.h"
#include "vault/queries.h"
#include "wiring/all_commands.h"

namespace fs = std::filesystem;
using namespace corvinhall;

namespace {

constexpr int kRows = 10000;
// An odd count, so median() picks a true middle value: with 15 rounds it is the eighth smallest.
constexpr int kRounds = 15;
const char* kQuery = "SELECT * FROM credentials ORDER BY title";

// Takes the vector by value, so sorting leaves the caller's samples in their order. It returns
// v[size / 2], which for an even count is the upper of the two middle values. It needs at least
// one sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs one command synchronously through Dispatcher::run, as window "main" does, and exits the
// process with the error payload on any failure, so each setup step after a call can assume the
// step before it succeeded.
Reply call(Dispatcher& d, const std::string& name, Json args) {
  CommandCall c{name, std::move(args), {}, "main"};
  Reply r = d.run(*find_command(name), c);
  if (!r.ok) {
    std::cerr << name << " failed: " << std::get<Json>(r.value).dump() << "\n";
    std::exit(1);
  }
  return r;
}

// The alphabet has exactly 64 symbols, and the generator's 2^32 range divides evenly by 64, so
// rng() % 64 picks each symbol equally often.
std::string random_text(std::mt19937& rng, std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, ' ');
  for (auto& c : s) c = kAlphabet[rng() % 64];
  return s;
}

}  // namespace

int main() {
  bench::BenchApp bench("/tmp/corvinhall-db-bench-XXXXXX");
  fs::path root = bench.root;
  Dispatcher& d = bench.dispatcher;

  // Credential-like rows: ids, titles, user names, encrypted fields as Base64 text, an icon blob.
  const char* ddl =
      "CREATE TABLE credentials (id TEXT PRIMARY KEY, title TEXT NOT NULL, username TEXT,"
      " password TEXT NOT NULL, url TEXT, notes TEXT, icon BLOB, favorite INTEGER NOT NULL,"
      " strength REAL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
  // Only ten placeholders: the icon column is filled by randomblob(48) inside the SQL, so each row
  // array carries ten values, not eleven.
  const char* insert = "INSERT INTO credentials VALUES (?, ?, ?, ?, ?, ?, randomblob(48), ?, ?, ?, ?)";
  std::vector<Json> rows;
  // A fixed seed makes the same 10,000 rows on every run, so figures from different runs compare
  // the same data.
  std::mt19937 rng(7);
  for (int i = 0; i < kRows; ++i) {
    // Every third row has 240-character notes, the rest null. Every seventh row is a favorite.
    // Strength cycles 0.25, 0.5, 0.75, 1.0. For example, row 6 has notes, favorite 0 and strength
    // 0.25 + 2 * 0.25 = 0.75.
    rows.push_back(Json::array({"cred-" + std::to_string(i), "Site " + random_text(rng, 12),
                                "user" + std::to_string(i) + "@example.org", random_text(rng, 88),
                                "https://" + random_text(rng, 10) + ".example.org/login",
                                i % 3 == 0 ? Json(random_text(rng, 240)) : Json(nullptr), i % 7 == 0 ? 1 : 0,
                                0.25 + (i % 4) * 0.25, 1700000000000LL + i, 1700000500000LL + i}));
  }
  call(d, "db_import_begin", {{"snapshotFor", nullptr}});
  call(d, "db_exec", {{"sql", ddl}});
  // All inserts share one transaction inside the import, so they commit once rather than 10,000
  // times.
  call(d, "db_transaction", {{"action", "begin"}});
  for (const auto& params : rows) call(d, "db_run", {{"sql", insert}, {"params", params}});
  call(d, "db_transaction", {{"action", "commit"}});
  call(d, "db_import_commit", Json::object());

  // The same rows in an unencrypted file for the command-line tool.
  fs::path plain = root / "plain.sqlite";
  {
    sqlite3* db = nullptr;
    // No key is set on this connection, which keeps the copy readable by the plain command-line
    // tool.
    sqlite3_open_v2(plain.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, ddl, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert, -1, &st, nullptr);
    for (const auto& params : rows) {
      // Binds by JSON type: null, text, floating point as REAL, and everything else, such as
      // favorite and the timestamps, as a 64-bit integer. SQLITE_TRANSIENT makes SQLite copy the
      // text, because the Json string belongs to `rows`.
      for (int i = 0; i < static_cast<int>(params.size()); ++i) {
        const Json& v = params[static_cast<std::size_t>(i)];
        if (v.is_null()) sqlite3_bind_null(st, i + 1);
        else if (v.is_string())
          sqlite3_bind_text(st, i + 1, v.get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
        else if (v.is_number_float()) sqlite3_bind_double(st, i + 1, v.get<double>());
        else sqlite3_bind_int64(st, i + 1, v.get<std::int64_t>());
      }
      if (sqlite3_step(st) != SQLITE_DONE) {
        std::cerr << "plain copy failed: " << sqlite3_errmsg(db) << "\n";
        return 1;
      }
      // Reset lets the one prepared statement serve the next row. Each of the ten slots is bound
      // again for every row, so no value carries over.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }

  // The former answer path: rows built as a document tree, then printed.
  CommandRegistry former_registry;
  register_all_commands(former_registry);
  // Replaces db_all in a second registry. The rows are built as a Json tree by query_rows_json,
  // from the import connection when one is open and from the live one otherwise, and only then
  // printed.
  former_registry.set("db_all", [](App& a, const CommandCall& c) {
    Args args(c);
    auto sql = args.text("sql");
    auto params = args.array("params");
    auto rows = vault::with_db(a, [&](vault::DbRecord& db) -> Result<Json, vault::DesktopError> {
      vault::Connection* conn = db.import ? &*db.import : &*db.live;
      return vault::query_rows_json(*conn, *sql, *params, false);
    });
    if (!rows) return Reply::error(Json(rows.error().payload()));
    return Reply::json(std::move(*rows));
  });
  // The former dispatcher shares bench.app, so both paths read the same vault.
  Dispatcher former(bench.app, std::move(former_registry));

  // Requests arrive on this thread, which stands for the shell's main thread.
  std::mutex main_thread;
  // Stands in for posting to the main loop: the job runs at once on the calling thread, under the
  // same mutex that through() holds while it hands in a request.
  auto post_to_main = [&main_thread](std::function<void()> job) {
    std::lock_guard<std::mutex> l(main_thread);
    job();
  };
  IpcGateway gateway(bench.context.access, d, make_run_key(), post_to_main);
  // Reuses the first gateway's run key, so the key header through() sends is accepted by both
  // gateways.
  IpcGateway former_gateway(bench.context.access, former, gateway.run_key(), post_to_main);
  const std::string body = Json{{"sql", kQuery}, {"params", Json::array()}}.dump();
  auto through = [&](IpcGateway& g) {
    IpcRequest request;
    request.path = "/__ipc/db_all";
    request.headers = {{std::string(kIpcKeyHeader), g.run_key()}, {"content-type", "application/json"}};
    request.body = Bytes(body.begin(), body.end());
    request.window = "main";
    // The answer may be delivered from another thread. It is collected through a promise and
    // waited for only after the lock is released.
    std::promise<IpcResponse> answer;
    auto got = answer.get_future();
    {
      std::lock_guard<std::mutex> l(main_thread);
      g.handle(std::move(request), [&](IpcResponse r) { answer.set_value(std::move(r)); });
    }
    IpcResponse r = got.get();
    if (r.status != 200) {
      std::cerr << "db_all through the gateway failed: " << r.status << "\n";
      std::exit(1);
    }
    return std::move(r.body);
  };
  // Both answer paths must give byte-identical bodies before anything is timed.
  if (through(gateway) != through(former_gateway)) {
    std::cerr << "the two answer paths differ\n";
    return 1;
  }

  // The tool, fed the query `times` times on its standard input.
  auto tool_ms = [&](int times) {
    std::string script;
    for (int i = 0; i < times; ++i) script += std::string(kQuery) + ";\n";
    // The tool's standard input is fed from this pipe. Its output goes to /dev/null, so writing to
    // a terminal is not counted.
    int in[2];
    if (::pipe(in) != 0) std::exit(1);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execlp("sqlite3", "sqlite3", "-json", plain.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    (void)write_all(in[1], as_bytes(script));
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "sqlite3 -json failed (is the sqlite3 tool installed?)\n";
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };

  using Clock = std::chrono::steady_clock;
  std::vector<double> ours, tree, once, twice;
  std::size_t answer_bytes = 0;
  // The gateway path and both tool runs are interleaved in each round, so drifts in machine load
  // affect them alike.
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    answer_bytes = through(gateway).size();
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    once.push_back(tool_ms(1));
    twice.push_back(tool_ms(2));
  }
  // The former path last, so the heap it leaves behind does not weigh on the other figures.
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    (void)through(former_gateway);
    tree.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // The floor removes the tool's start-up: for example, twice at 60 ms and once at 45 ms leaves 15
  // ms for one more query.
  double a = median(ours), former_ms = median(tree), floor = median(twice) - median(once);
  std::printf("rows: %d, answer: %zu bytes, rounds: %d\n", kRows, answer_bytes, kRounds);
  std::printf("db_all through the IPC gateway (encrypted):       %.2f ms (median)\n", a);
  std::printf("  the former path (document tree, then printed):  %.2f ms (median)\n", former_ms);
  std::printf("sqlite3 -json, marginal cost of one more query:   %.2f ms (twice %.2f - once %.2f)\n", floor,
              median(twice), median(once));
  std::printf("ratio (db_all / sqlite3 marginal): %.2f (former path: %.2f)\n", a / floor, former_ms / floor);
  (void)remove_tree(root);
  return 0;
}
