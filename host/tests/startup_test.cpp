/*
 * Tests the desktop startup path. run builds the generated context and has the shell build and run
 * the event loop, turning each failure into exit code 101 with a line on the error stream. setup
 * creates windows and sweeps a stale transfer folder; the exit handler empties caches, clears the
 * clipboard only when it holds our secret, and ends the page process. ScriptedShell stands in for
 * the real shell and records each build, window and process end, so the order of exit handler and
 * process end can be checked. The last tests pin the generated context values, the access list and
 * the page policy text.
 */
#include "wiring/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/clipboard_guard.h"
#include "desktop_harness.h"
#include "support/files.h"
#include "test_support.h"
#include "wiring/exit_handler.h"

namespace corvinhall {
namespace {

// A shell whose build and run outcomes a test chooses.
class ScriptedShell : public Shell {
 public:
  explicit ScriptedShell(fakes::FakePlatform& f) : fakes_(f) {}
  // Counts each call, then returns the chosen error or the chosen Built outcome without looking at
  // the context.
  Result<Built, std::string> build(const AppContext&) override {
    ++builds;
    if (build_error) return err(*build_error);
    return built;
  }
  shell::Platform& platform() override { return fakes_.platform; }
  // Runs setup first and returns its error with no on_exit call and no exit counted; otherwise
  // runs on_exit once, counts it and returns exit_code.
  Result<int, std::string> run(App&, Dispatcher&, const std::function<Result<void, std::string>()>& setup,
                               const std::function<void()>& on_exit) override {
    auto r = setup();
    if (!r) return err(r.error());
    on_exit();
    ++exits;
    return exit_code;
  }
  // Records the call instead of ending the test process, along with how many loop exits came
  // before it.
  void end_process(int code) override { ended.push_back({code, exits}); }
  // Fails with window_error when one is set; otherwise records the label of each window asked for.
  Result<void, std::string> create_window(const config::WindowEntry& entry) override {
    if (window_error) return err(*window_error);
    windows.push_back(std::string(entry.label));
    return {};
  }

  fakes::FakePlatform& fakes_;
  // An empty value means the step succeeds.
  std::optional<std::string> build_error, window_error;
  Built built = Built::Primary;
  int exit_code = 0;
  int builds = 0, exits = 0;
  std::vector<std::string> windows;
  // Each end_process call: the code, and how many exit handler runs came before it.
  std::vector<std::pair<int, int>> ended;
};

Bytes tiny_table() {
  // A table with no files: the context does not need the page to be present.
  Bytes b = {'C', 'V', 'H', 'A', 'S', 'S', 'E', 'T'};
  // Padded with zeros to 20 bytes; the "context fails" case shows a three-byte table is refused.
  b.resize(20, 0);
  return b;
}

TEST(Startup, ExitCodesAndMessages) {
  struct Case {
    const char* label;
    Bytes table;
    std::optional<std::string> build_error, window_error;
    Shell::Built built;
    int code;
    std::string message;
    std::vector<std::string> windows;
    int loop_code = 0;
    // Once the loop has run, the shell ends the process itself (after the exit
    // handler), so tasks still running are never awaited or torn down.
    std::vector<std::pair<int, int>> ended = {};
  };
  // Each failure before the loop exits 101 with its own message, and a handed-over second launch
  // exits 0 with no window and no process end. After a normal loop the process is ended with the
  // loop's code, after one exit handler run. A setup failure ends it with 101 before any exit
  // handler run.
  const Case cases[] = {
      {"normal run", tiny_table(), {}, {}, Shell::Built::Primary, 0, "", {"main"}, 0, {{0, 1}}},
      {"the loop's own code", tiny_table(), {}, {}, Shell::Built::Primary, 3, "", {"main"}, 3, {{3, 1}}},
      {"second launch hands over", tiny_table(), {}, {}, Shell::Built::HandedOver, 0, "", {}},
      {"context fails",
       Bytes{1, 2, 3},
       {},
       {},
       Shell::Built::Primary,
       101,
       "the generated context failed during creation: not an asset table\n",
       {}},
      {"build fails",
       tiny_table(),
       "no display",
       {},
       Shell::Built::Primary,
       101,
       "error while building Corvinhall: no display\n",
       {}},
      {"setup fails",
       tiny_table(),
       {},
       "web view failed",
       Shell::Built::Primary,
       101,
       "Failed to setup app: web view failed\n",
       {},
       0,
       {{101, 0}}},
  };
  for (const auto& c : cases) {
    // A fresh platform and shell per case, so every count and record starts empty.
    fakes::FakePlatform f(std::nullopt);
    ScriptedShell shell(f);
    shell.build_error = c.build_error;
    shell.window_error = c.window_error;
    shell.built = c.built;
    shell.exit_code = c.loop_code;
    std::ostringstream errors;
    EXPECT_EQ(run(shell, c.table, errors), c.code) << c.label;
    EXPECT_EQ(errors.str(), c.message) << c.label;
    EXPECT_EQ(shell.windows, c.windows) << c.label;
    EXPECT_EQ(shell.ended, c.ended) << c.label;
  }
}

TEST(ExitHandler, EachStepRunsWhateverTheOthersFind) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    bool secret_on_clipboard;  // else another program's text is there
    const char* poisoned;      // "", "transfer" or "clipboard"
    std::optional<std::string> clipboard_after;
  };
  // A poisoned transfer holder is skipped but the clipboard is still cleared; a poisoned clipboard
  // state leaves "pw" in place while caches are still emptied and the page process still ends
  // once.
  const Case cases[] = {
      {"our secret is cleared", true, "", std::nullopt},
      {"other text stays", false, "", "shopping list"},
      {"a poisoned transfer holder is skipped", true, "transfer", std::nullopt},
      {"a poisoned clipboard state is skipped", true, "clipboard", "pw"},
  };
  for (const auto& c : cases) {
    testing::Harness h;
    // A nested cache file shows the caches folder is emptied recursively, while the vault file
    // beside it must survive.
    testing::write_text(h.data_dir() / "caches" / "nested" / "page.bin", "x");
    testing::write_text(h.data_dir() / "vault.sqlite", "v");
    if (c.secret_on_clipboard)
      ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("pw")))) << c.what;
    else h.fakes.clipboard.set_other_text("shopping list");
    if (std::string_view(c.poisoned) == "transfer") h.states.transfer.poison();
    if (std::string_view(c.poisoned) == "clipboard") h.states.clipboard.poison();
    on_exit(h.app);
    EXPECT_TRUE(fs::is_empty(h.data_dir() / "caches")) << c.what;
    EXPECT_TRUE(fs::exists(h.data_dir() / "vault.sqlite")) << c.what;
    EXPECT_EQ(h.fakes.clipboard.text(), c.clipboard_after) << c.what;
    // The handler leaves poisoning as it found it: the transfer holder is poisoned only where the
    // case poisoned it.
    EXPECT_EQ(h.states.transfer.lock().poisoned(), std::string_view(c.poisoned) == "transfer") << c.what;
    EXPECT_EQ(h.fakes.window.page_process_ends, 1) << c.what;
  }
}

// With no caches folder, no secret and no transfer, the handler creates nothing, never reads the
// clipboard, and still ends the page process.
TEST(ExitHandler, NothingToCleanIsNoError) {
  testing::Harness h;
  on_exit(h.app);
  EXPECT_FALSE(std::filesystem::exists(h.data_dir() / "caches"));
  EXPECT_EQ(h.fakes.clipboard.reads(), 0);
  EXPECT_EQ(*h.states.transfer.lock(), nullptr);
  EXPECT_EQ(h.fakes.window.page_process_ends, 1);
}

// setup checks for the main window before creating any, so no window is recorded.
TEST(Startup, SetupFailsWithoutAWindowMain) {
  test::TestApp t(std::nullopt);
  t.context.main_window = nullptr;
  ScriptedShell shell(t.fakes);
  auto r = setup(t.app, shell);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "window not found");
  EXPECT_TRUE(shell.windows.empty());
}

// setup applies the one-day rule using now_ms: a folder begun an hour ago stays, while one with no
// record, a future start, or a start 86,400,000 ms ago is removed.
TEST(Startup, SetupSweepsAStaleTransferFolder) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> started_ago_ms;  // nothing: no record
    bool kept;
  };
  const Case cases[] = {
      {"no record", std::nullopt, false},
      {"begun an hour ago", 3'600'000, true},
      {"begun in the future", -60'000, false},
      {"begun a day ago", 86'400'000, false},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    test::TestApp t(tmp.path());
    // The folder lies under the app's data folder in the temporary directory, and its record file
    // is incoming.json.
    const auto folder = tmp.path() / "app.corvinhall" / "transfer-incoming";
    std::filesystem::create_directories(folder);
    if (c.started_ago_ms) {
      // The start time uses signed arithmetic, so a negative age becomes a future time.
      std::ofstream(folder / "incoming.json")
          << R"({"vaultId":"v","copyId":"c","bytes":1,"startedAt":)" +
                 std::to_string(static_cast<std::int64_t>(now_ms()) - *c.started_ago_ms) + "}";
    }
    ScriptedShell shell(t.fakes);
    ASSERT_TRUE(setup(t.app, shell)) << c.name;
    EXPECT_EQ(std::filesystem::exists(folder), c.kept) << c.name;
  }
}

// run_on_thread must give the thread at least the 8 MiB stack asked for; the size is read from
// inside the thread with pthread_getattr_np.
TEST(Startup, ContextThreadHasTheRequestedStack) {
  std::size_t seen = 0;
  auto r = run_on_thread(8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(r);
  EXPECT_GE(seen, 8u * 1024 * 1024);
}

TEST(Context, GeneratedValues) {
  // An empty asset table is enough to build the context.
  auto ctx = generated_context(AssetTable{});
  ASSERT_TRUE(ctx);
  ASSERT_NE(ctx->main_window, nullptr);
  EXPECT_EQ(ctx->main_window->title, "Corvinhall");
  EXPECT_EQ(ctx->main_window->url, "index.html");
  EXPECT_EQ(ctx->main_window->width, 1200);
  EXPECT_EQ(ctx->main_window->height, 800);
  EXPECT_FALSE(ctx->main_window->create);
  EXPECT_EQ(ctx->package.name, "Corvinhall");
  EXPECT_EQ(ctx->package.version.major, 1u);
  EXPECT_EQ(ctx->package.description, "Corvinhall for desktop: read-only copy of a phone vault");
  // Only the key's length and the endpoint's scheme and path are pinned, not the key itself or the
  // host.
  EXPECT_EQ(config::kUpdatePubkey.size(), 152u);
  EXPECT_TRUE(config::kUpdateEndpoint.starts_with("https://"));
  EXPECT_TRUE(config::kUpdateEndpoint.ends_with("/desktop/latest.json"));
  // 42 commands and the shell's three built-ins, for window "main" from the local origin only.
  EXPECT_EQ(ctx->access.size(), 45u);
  // Each command is allowed for window main from the local origin and refused for any other
  // window.
  for (const auto& c : config::kCommands) {
    EXPECT_TRUE(ctx->access.allows(c.name, "main", AccessList::Origin::Local)) << c.name;
    EXPECT_FALSE(ctx->access.allows(c.name, "other", AccessList::Origin::Local)) << c.name;
  }
}

TEST(Context, PolicyText) {
  // The script hash passed in is appended to script-src; every other directive is fixed text.
  EXPECT_EQ(page_csp({"'sha256-x'"}),
            "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' blob: data:; media-src 'self' blob:; connect-src ipc: corvinhall://localhost 'self' blob:; "
            "worker-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
}

}  // namespace
}  // namespace corvinhall
