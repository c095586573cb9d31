// db_all over 10,000 credential-like rows through the command layer (encrypted
// vault, rows to JSON, the answer serialised as the window sends it), against
// the sqlite3 command-line tool's JSON output of the same query on an
// unencrypted copy, in the same run. Prints both medians and their ratio.
#include <sqlcipher/sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app/ipc_gateway.h"
#include "core/dispatcher.h"
#include "support/encoding.h"
#include "support/files.h"
#include "testhost/fake_platform.h"
#include "wiring/all_commands.h"

namespace fs = std::filesystem;
using namespace corvinhall;

namespace {

constexpr int kRows = 10000;
constexpr int kRounds = 15;
const char* kQuery = "SELECT * FROM credentials ORDER BY title";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Reply call(Dispatcher& d, const std::string& name, Json args) {
  CommandCall c{name, std::move(args), {}, "main"};
  Reply r = d.run(*find_command(name), c);
  if (!r.ok) {
    std::cerr << name << " failed: " << std::get<Json>(r.value).dump() << "\n";
    std::exit(1);
  }
  return r;
}

std::string random_text(std::mt19937& rng, std::size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, ' ');
  for (auto& c : s) c = kAlphabet[rng() % 64];
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/corvinhall-db-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  fs::path root = tmpl;
  fakes::FakePlatform fakes(root / "xdg");
  AppStates states;
  AppContext context = *generated_context(AssetTable{});
  TaskRuntime runtime;
  App app{context, states, fakes.platform, runtime};
  CommandRegistry registry;
  register_all_commands(registry);
  Dispatcher d(app, std::move(registry));

  // Credential-like rows: ids, titles, user names, encrypted fields as Base64 text, an icon blob.
  const char* ddl =
      "CREATE TABLE credentials (id TEXT PRIMARY KEY, title TEXT NOT NULL, username TEXT,"
      " password TEXT NOT NULL, url TEXT, notes TEXT, icon BLOB, favorite INTEGER NOT NULL,"
      " strength REAL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
  const char* insert = "INSERT INTO credentials VALUES (?, ?, ?, ?, ?, ?, randomblob(48), ?, ?, ?, ?)";
  std::vector<Json> rows;
  std::mt19937 rng(7);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(Json::array({"cred-" + std::to_string(i), "Site " + random_text(rng, 12),
                                "user" + std::to_string(i) + "@example.org", random_text(rng, 88),
                                "https://" + random_text(rng, 10) + ".example.org/login",
                                i % 3 == 0 ? Json(random_text(rng, 240)) : Json(nullptr), i % 7 == 0 ? 1 : 0,
                                0.25 + (i % 4) * 0.25, 1700000000000LL + i, 1700000500000LL + i}));
  }
  call(d, "db_import_begin", {{"snapshotFor", nullptr}});
  call(d, "db_exec", {{"sql", ddl}});
  call(d, "db_transaction", {{"action", "begin"}});
  for (const auto& params : rows) call(d, "db_run", {{"sql", insert}, {"params", params}});
  call(d, "db_transaction", {{"action", "commit"}});
  call(d, "db_import_commit", Json::object());

  // The same rows in an unencrypted file for the command-line tool.
  fs::path plain = root / "plain.sqlite";
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(plain.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, ddl, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert, -1, &st, nullptr);
    for (const auto& params : rows) {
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
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> ours, tool;
  std::size_t answer_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    Reply r = call(d, "db_all", {{"sql", kQuery}, {"params", Json::array()}});
    IpcResponse response = reply_to_response(r);
    answer_bytes = response.body.size();
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      FILE* out = std::freopen("/dev/null", "w", stdout);
      (void)out;
      ::execlp("sqlite3", "sqlite3", "-json", plain.c_str(), kQuery, nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::cerr << "sqlite3 -json failed (is the sqlite3 tool installed?)\n";
      return 1;
    }
    tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  double a = median(ours), b = median(tool);
  std::printf("rows: %d, answer: %zu bytes, rounds: %d\n", kRows, answer_bytes, kRounds);
  std::printf("db_all through the command layer (encrypted): %.2f ms (median)\n", a);
  std::printf("sqlite3 -json on an unencrypted copy:          %.2f ms (median)\n", b);
  std::printf("ratio (db_all / sqlite3 -json): %.2f\n", a / b);
  (void)remove_tree(root);
  return 0;
}
