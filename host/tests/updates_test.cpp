// update_check and update_install against a loopback HTTPS server serving
// release descriptions and installers signed at test time with minisign.

#include "app/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/clipboard_guard.h"
#include "app/minisign.h"
#include "core/dispatcher.h"
#include "release_fixtures.h"
#include "testhost/fake_platform.h"
#include "wiring/all_commands.h"
#include "wiring/exit_handler.h"

namespace corvinhall::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MinisignKey;

// Route the update checks fetch. SetUp points the endpoint here, and tests swap what it serves
// with serve, serve_release or set_routes.
constexpr const char* kDescriptionPath = "/desktop/latest.json";
// Download route named by every description built with serve_release. serve routes it only when an
// installer route is passed, so a check-only test leaves the download unanswered.
constexpr const char* kInstallerPath = "/dl/installer";

// Starts the installer for real but records the exit instead of ending the test process.
class RecordingProcess : public ProcessControl {
 public:
  // Holds a reference to the fixture's log, so the log must outlive this object. The install tests
  // compare the order of the entries it adds against the clean-up entry that before_start writes.
  explicit RecordingProcess(std::vector<std::string>& log) : log_(log) {}
  // Logs, runs the on_start hook, and records program and arguments before deciding to refuse.
  // Because of that order, a refused start still shows in the log and still exposes the path that
  // would have run. Otherwise it hands the launch to the real POSIX control and returns its
  // result.
  Result<void, std::string> start(const fs::path& program, const std::vector<std::string>& args) override {
    log_.push_back("start");
    if (on_start) on_start();
    program_ = program;
    args_ = args;
    if (refuse_start) return err(std::string("refused by the test"));
    return real_.start(program, args);
  }
  // Only logs the code and returns. An install that calls exit therefore comes back into the test
  // instead of ending the process.
  void exit_now(int code) override { log_.push_back("exit " + std::to_string(code)); }

  // When set, start returns an error after logging, so a test can take the path where the
  // installer never launches.
  bool refuse_start = false;
  std::function<void()> on_start;  // looks at the world as the installer would find it
  // Last program and arguments given to start. Tests read them after install to check where the
  // installer was written and which flags it got.
  fs::path program_;
  std::vector<std::string> args_;

 private:
  std::vector<std::string>& log_;
  // Performs the actual launch whenever refuse_start is false.
  PosixProcessControl real_;
};

// Waits for a file the installer writes once it runs; a generous deadline, which only an installer
// that never ran reaches.
void wait_for_file(const fs::path& path) {
  // Polls every 50 ms until the file appears or the deadline passes. It reports nothing itself, so
  // a missing file only shows up in the caller's next read of it.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
}

// Built once per suite in SetUpTestSuite and shared by every test: TLS material, two minisign
// keys, the installer files, one signature per refusal case, and the server that serves them.
struct Material {
  fs::path dir;
  testing::TestTls tls;
  MinisignKey trusted, other;
  // marker is the file the installer script writes when it runs. altered_installer differs from
  // installer in one byte. big_file is larger than the installer download limit set in SetUp.
  fs::path installer, altered_installer, big_file, marker;
  std::string sig_good, sig_legacy, sig_other_key, sig_other_version, sig_no_version, sig_edited_comment;
  std::unique_ptr<testing::ReleaseServer> server;
};

// Owned by SetUpTestSuite and TearDownTestSuite and null outside them, so only fixture tests may
// touch it.
Material* material = nullptr;

std::string b64(const std::string& s) { return base64_encode(as_bytes(s)); }

// Gives this platform an entry, plus a Windows entry whose URL ends in .exe. The entry for this
// platform is therefore never the only one the check could pick.
Json description(const std::string& version, const std::string& url, const std::string& signature) {
  Json platforms = Json::object();
  platforms[this_platform()] = {{"url", url}, {"signature", signature}};
  platforms["windows-x86_64"] = {{"url", url + ".exe"}, {"signature", signature}};
  return {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"}, {"platforms", platforms}};
}

// These helpers build the route objects the ReleaseServer reads: a status plus either body text, a
// file to send, or a redirect location.
Json serve_text(const std::string& text, int status = 200) { return {{"status", status}, {"body", text}}; }
Json serve_file(const fs::path& file) { return {{"status", 200}, {"file", file.string()}}; }
Json redirect_to(const std::string& url) { return {{"status", 302}, {"location", url}}; }

class UpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    material = new Material();
    Material& m = *material;
    m.dir = testing::make_temp_dir("updates");
    m.tls = testing::TestTls::make(m.dir);
    m.trusted = MinisignKey::make(m.dir, "trusted");
    m.other = MinisignKey::make(m.dir, "other");
    m.marker = m.dir / "installer-ran";
    m.installer = m.dir / "installer";
    // A stand-in installer: records how it was started, whole or not at all (the test waits for the file).
    testing::write_text(m.installer, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + m.marker.string() +
                                         ".part' && mv '" + m.marker.string() + ".part' '" + m.marker.string() +
                                         "'\n# padding " + std::string(2000, 'x') + "\n");
    m.altered_installer = m.dir / "altered";
    // Changes the byte before the final newline, the last x of the padding comment. The script
    // still runs, but its bytes no longer match the signatures made over the original.
    auto altered = testing::read_text(m.installer);
    altered[altered.size() - 2] = 'y';
    testing::write_text(m.altered_installer, altered);
    m.big_file = m.dir / "big";
    // 100 * 1024 = 102400 bytes, above the 64 * 1024 = 65536 byte body limit that SetUp gives the
    // installer download.
    testing::write_text(m.big_file, std::string(100 * 1024, 'b'));

    // Trusted comment that names 1.0.1. Install compares the signed version with the announced
    // one, so a release signed with sig_good installs only when it is announced as 1.0.1.
    const std::string comment = "timestamp:1764583200\tfile:corvinhall-installer\tversion:1.0.1";
    m.sig_good = m.trusted.sign(m.installer, comment);
    m.sig_legacy = m.trusted.sign(m.installer, comment, /*legacy=*/true);
    m.sig_other_key = m.other.sign(m.installer, comment);
    // sign_text keeps the signature as plain text so its comment can be edited below. It is
    // Base64-encoded before being served, like the signatures from sign.
    std::string other_version_text = m.trusted.sign_text(m.installer, "timestamp:1\tversion:1.0.2");
    m.sig_other_version = b64(other_version_text);
    m.sig_no_version = m.trusted.sign(m.installer, "timestamp:1764583200\tfile:corvinhall-installer");
    // A signature for 1.0.2 whose trusted comment was edited to claim 1.0.1.
    auto at = other_version_text.find("version:1.0.2");
    // 13 is the length of "version:1.0.2", so only that token changes. The global signature still
    // covers the original 1.0.2 comment.
    m.sig_edited_comment = b64(other_version_text.replace(at, 13, "version:1.0.1"));

    // Created last, once every file it may serve already exists.
    m.server = std::make_unique<testing::ReleaseServer>(m.dir, m.tls);
  }
  static void TearDownTestSuite() {
    // The server stops before its directory is deleted, so it never serves from a removed folder.
    material->server.reset();
    fs::remove_all(material->dir);
    delete material;
    material = nullptr;
  }

  void SetUp() override {
    // Each test gets its own data root, so installer folders and caches from one test never reach
    // the next.
    data_root_ = testing::make_temp_dir("updates-data");
    fakes_ = std::make_unique<fakes::FakePlatform>(data_root_);
    auto made = generated_context(AssetTable{});
    ASSERT_TRUE(made.ok());
    context_ = std::make_unique<AppContext>(std::move(*made));
    app_ = std::make_unique<App>(App{*context_, states_, fakes_->platform, runtime_});

    process_ = std::make_shared<RecordingProcess>(log_);
    env_.settings = UpdateSettings::compiled_in();
    // Served over loopback HTTPS at the description route, and trusted only through the test CA
    // set two lines below.
    env_.settings.endpoint = server().https_url(kDescriptionPath);
    env_.settings.pubkey = material->trusted.public_b64;
    // Trusts only the test authority and bypasses any proxy, so requests reach the loopback server
    // directly.
    env_.https = HttpsOptions{material->tls.ca_cert, /*use_proxy=*/false};
    // No test runs into a time limit: they only bound a server that stopped answering.
    env_.limits = UpdateLimits{HttpsLimits{16 * 1024, 60s, 120s, 60s}, HttpsLimits{64 * 1024, 60s, 120s, 60s}};
    env_.platform = this_platform();
    env_.process = process_;
    // Writes clean-up into the log before running the exit handler. The install tests read the
    // clean-up, start, exit order from that log.
    env_.before_start = [this](App& app) {
      log_.push_back("clean-up");
      on_exit(app);
    };
    // Deletes the marker from an earlier test, so wait_for_file only sees this test's installer.
    fs::remove(material->marker);
    server().clear_requests();
  }
  void TearDown() override { fs::remove_all(data_root_); }

  static testing::ReleaseServer& server() { return *material->server; }

  // A null installer route leaves the download path unrouted.
  void serve(const Json& description_route, const Json& installer_route = Json()) {
    Json routes = {{kDescriptionPath, description_route}};
    if (!installer_route.is_null()) routes[kInstallerPath] = installer_route;
    server().set_routes(routes);
  }
  void serve_release(const std::string& version, const std::string& signature, const Json& installer_route) {
    serve(serve_text(description(version, server().https_url(kInstallerPath), signature).dump()), installer_route);
  }

  // The check's answer as the page sees it: the result object or the error word.
  std::string check() {
    // A found version reads as "available X", a successful check with nothing newer as "none", and
    // a failure as its error word, such as offline or failed.
    auto r = update_check(*app_, env_);
    if (!r) return std::string(error_word(r.error()));
    return *r ? "available " + **r : "none";
  }
  std::string install() {
    auto r = update_install(*app_, env_);
    return r ? "ok" : std::string(error_word(r.error()));
  }
  // Reads the stored update under the state's lock. Non-null means the last answer that changed it
  // found a release install can use.
  bool holds_update() {
    auto held = states_.pending_update.lock();
    return *held != nullptr;
  }
  // Returns an empty list when the app folder does not exist yet.
  std::vector<fs::path> installer_folders() {
    std::vector<fs::path> out;
    fs::path dir = data_root_ / "app.corvinhall";
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("update-", 0) == 0) out.push_back(e.path());
    return out;
  }

  fs::path data_root_;
  std::unique_ptr<fakes::FakePlatform> fakes_;
  std::unique_ptr<AppContext> context_;
  AppStates states_;
  TaskRuntime runtime_{1};
  std::unique_ptr<App> app_;
  std::vector<std::string> log_;
  std::shared_ptr<RecordingProcess> process_;
  UpdateEnvironment env_;
};

// Transport problems answer offline: bad status, truncation, oversize bodies and a redirect to
// plain HTTP. Malformed or unusable content answers failed. Only a version above the running one
// answers available.
TEST_F(UpdatesTest, CheckAnswersByTheReleaseDescription) {
  const std::string url = server().https_url(kInstallerPath);
  const std::string sig = material->sig_good;
  auto newer = description("1.0.1", url, sig);
  auto without = [&](const char* key) {
    Json d = newer;
    d.erase(key);
    return d;
  };
  auto with = [&](const char* key, Json value) {
    Json d = newer;
    d[key] = std::move(value);
    return d;
  };
  // Carries url and signature at the top level instead of under platforms. The check accepts this
  // form too.
  Json top_level_only = {{"version", "1.0.1"}, {"url", url}, {"signature", sig}};
  Json other_platform_only = with("platforms", Json{{"windows-x86_64", {{"url", url}, {"signature", sig}}}});
  Json plain_http_download =
      with("platforms", Json{{this_platform(), {{"url", server().http_url(kInstallerPath)}, {"signature", sig}}}});
  Json no_signature = with("platforms", Json{{this_platform(), {{"url", url}}}});

  struct Case {
    const char* name;
    Json route;
    std::string expected;
  };
  // An older version with no platform entry answers none rather than failed, so versions are
  // compared before a platform entry is required. Build metadata 1.0.0+5 counts as newer than
  // 1.0.0.
  const Case cases[] = {
      {"same version", serve_text(description("1.0.0", url, sig).dump()), "none"},
      {"older version", serve_text(description("0.9.9", url, sig).dump()), "none"},
      {"pre-release of the running version", serve_text(description("1.0.0-beta", url, sig).dump()), "none"},
      {"older release without a platform entry", serve_text(Json{{"version", "0.9.0"}}.dump()), "none"},
      {"newer patch", serve_text(newer.dump()), "available 1.0.1"},
      {"newer pre-release", serve_text(description("1.0.1-alpha", url, sig).dump()), "available 1.0.1-alpha"},
      {"build metadata counts", serve_text(description("1.0.0+5", url, sig).dump()), "available 1.0.0+5"},
      {"top-level entry", serve_text(top_level_only.dump()), "available 1.0.1"},
      {"no notes or date", serve_text(without("notes").dump()), "available 1.0.1"},
      {"not found", serve_text("", 404), "offline"},
      {"server error", serve_text("oops", 500), "offline"},
      {"truncated", Json{{"status", 200}, {"body", newer.dump()}, {"truncate", 20}}, "offline"},
      {"too large", serve_text(std::string(20 * 1024, ' ') + newer.dump()), "offline"},
      {"too large without a length", Json{{"status", 200}, {"body", std::string(20 * 1024, ' ')}, {"unsized", true}},
       "offline"},
      {"not JSON", serve_text("<html>update</html>"), "failed"},
      {"JSON but no object", serve_text("[1,2,3]"), "failed"},
      {"empty body", serve_text(""), "failed"},
      {"no version", serve_text(without("version").dump()), "failed"},
      {"version not text", serve_text(with("version", 2).dump()), "failed"},
      {"version of two fields", serve_text(with("version", "1.1").dump()), "failed"},
      {"version with a v", serve_text(with("version", "v1.0.1").dump()), "failed"},
      {"notes not text", serve_text(with("notes", Json::array()).dump()), "failed"},
      {"platforms not an object", serve_text(with("platforms", "linux").dump()), "failed"},
      {"no entry for this platform", serve_text(other_platform_only.dump()), "failed"},
      {"no platforms at all", serve_text(without("platforms").dump()), "failed"},
      {"entry without signature", serve_text(no_signature.dump()), "failed"},
      {"download over plain HTTP", serve_text(plain_http_download.dump()), "failed"},
      {"redirect to HTTPS", redirect_to(server().https_url("/moved.json")), "available 1.0.1"},
      {"redirect to plain HTTP", redirect_to(server().http_url("/moved.json")), "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // /moved.json always serves the newer description, as the target of both redirect cases.
    server().set_routes({{kDescriptionPath, c.route}, {"/moved.json", serve_text(newer.dump())}});
    server().clear_requests();
    EXPECT_EQ(check(), c.expected);
    // A check keeps an update exactly when it answers available.
    EXPECT_EQ(holds_update(), c.expected.rfind("available", 0) == 0);
    if (std::string(c.name) == "redirect to plain HTTP")
      EXPECT_EQ(server().requests().find("http /moved.json"), std::string::npos) << "followed to plain HTTP";
    // Reset what a successful case kept, so each case starts empty.
    *states_.pending_update.lock() = nullptr;
  }
}

TEST_F(UpdatesTest, CheckRefusesUntrustedCertificatesAndPlainEndpoints) {
  serve(serve_text(description("1.0.1", server().https_url(kInstallerPath), material->sig_good).dump()));

  // With no CA file the client falls back to the system store, the handshake fails, and the check
  // answers offline.
  env_.https.ca_file.reset();  // the system store does not know the test authority
  EXPECT_EQ(check(), "offline");

  env_.https.ca_file = material->tls.ca_cert;
  env_.settings.endpoint = server().http_url(kDescriptionPath);
  // An http endpoint is refused before any request is made, so the server logs nothing.
  EXPECT_EQ(check(), "failed");
  EXPECT_EQ(server().requests(), "");

  env_.settings.endpoint = "https://127.0.0.1:1/desktop/latest.json";  // nothing listens there
  EXPECT_EQ(check(), "offline");
  EXPECT_FALSE(holds_update());
}

// An offline or failed check keeps an update found earlier. Only a check that answers none forgets
// it, and install then fails before clean-up or start.
TEST_F(UpdatesTest, AFailedCheckKeepsAndAnEmptyCheckForgetsTheFoundUpdate) {
  serve_release("1.0.1", material->sig_good, serve_file(material->installer));
  ASSERT_EQ(check(), "available 1.0.1");

  serve(serve_text("", 404));
  EXPECT_EQ(check(), "offline");
  ASSERT_TRUE(holds_update());
  EXPECT_EQ((*states_.pending_update.lock())->version, "1.0.1");

  serve(serve_text("not json"));
  EXPECT_EQ(check(), "failed");
  EXPECT_TRUE(holds_update());

  serve(serve_text(description("1.0.0", server().https_url(kInstallerPath), material->sig_good).dump()));
  EXPECT_EQ(check(), "none");
  EXPECT_FALSE(holds_update());
  EXPECT_EQ(install(), "failed");
  EXPECT_TRUE(log_.empty());
}

TEST_F(UpdatesTest, InstallWithoutACheckFails) {
  EXPECT_EQ(install(), "failed");
  EXPECT_TRUE(log_.empty());
  // Install makes no request of its own when no update is held.
  EXPECT_EQ(server().requests(), "");
}

TEST_F(UpdatesTest, InstallStartsTheVerifiedInstallerAfterTheCleanUp) {
  serve_release("1.0.1", material->sig_good, serve_file(material->installer));
  ASSERT_EQ(check(), "available 1.0.1");

  EXPECT_EQ(install(), "ok");
  // Clean-up runs before the start, and exit 0 comes only after a successful start. A successful
  // install also drops the held update.
  EXPECT_EQ(log_, (std::vector<std::string>{"clean-up", "start", "exit 0"}));
  EXPECT_FALSE(holds_update());

  // Written whole into a private folder of its own in the data folder, executable by its owner only.
  fs::path program = process_->program_;
  // Exactly one update- folder exists, and it holds the program that was started.
  auto folders = installer_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(program.parent_path(), folders[0]);
  struct stat st {};
  ASSERT_EQ(::lstat(folders[0].c_str(), &st), 0);
  // The 07777 mask includes the setuid, setgid and sticky bits, so 0700 also shows none of them is
  // set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(program.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(testing::read_text(program), testing::read_text(material->installer));
  EXPECT_EQ(process_->args_, (std::vector<std::string>{"--passive"}));

  // The installer really ran, directly, with the passive flag.
  wait_for_file(material->marker);
  // The script writes $0 and then each argument on its own line. $0 equal to the program path
  // shows it ran from that path, with --passive as its only argument.
  EXPECT_EQ(testing::read_text(material->marker), program.string() + "\n--passive\n");
}

TEST_F(UpdatesTest, InstallRunsTheExitCleanUpBeforeTheInstallerStarts) {
  // Uses the production clean-up instead of the logging one, so the log has no clean-up entry and
  // on_start has to show the effect.
  env_.before_start = production_update_environment()->before_start;
  fs::path cached = data_root_ / "app.corvinhall" / "caches" / "preview.pdf";
  fs::create_directories(cached.parent_path());
  testing::write_text(cached, "decrypted preview");
  ASSERT_TRUE(write_secret(states_.clipboard, fakes_->clipboard, SecureString("correct horse")).ok());

  bool cache_kept = true;
  std::optional<std::string> clipboard_text;
  // Takes its snapshot when start is called, which is after before_start has run.
  process_->on_start = [&] {
    cache_kept = fs::exists(cached);
    clipboard_text = fakes_->clipboard.text();
  };
  serve_release("1.0.1", material->sig_good, serve_file(material->installer));
  ASSERT_EQ(check(), "available 1.0.1");
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(log_, (std::vector<std::string>{"start", "exit 0"}));
  EXPECT_FALSE(cache_kept) << "the cache outlived the program";
  EXPECT_EQ(clipboard_text, std::nullopt) << "the copied secret stayed on the clipboard";
  // The installer, beside the cache folder, is not part of the clean-up.
  wait_for_file(material->marker);
  EXPECT_TRUE(fs::exists(material->marker));
}

// Every case gets "available 1.0.1" from check first, so each refusal comes from install alone.
// Legacy signatures and HTTPS redirects install, signature faults are refused, and download faults
// answer offline.
TEST_F(UpdatesTest, InstallRefusesWhatDoesNotVerifyAndInstallsNothing) {
  struct Case {
    const char* name;
    std::string signature;
    Json installer_route;
    std::string expected;
  };
  const Case cases[] = {
      {"legacy signature", material->sig_legacy, serve_file(material->installer), "ok"},
      {"another key", material->sig_other_key, serve_file(material->installer), "refused"},
      {"signed for another version", material->sig_other_version, serve_file(material->installer), "refused"},
      {"signed without a version", material->sig_no_version, serve_file(material->installer), "refused"},
      {"trusted comment edited", material->sig_edited_comment, serve_file(material->installer), "refused"},
      {"installer altered", material->sig_good, serve_file(material->altered_installer), "refused"},
      {"signature not Base64", "%%%", serve_file(material->installer), "refused"},
      {"signature of something else", b64("untrusted comment: x\nnot a signature\n"), serve_file(material->installer),
       "refused"},
      {"download not found", material->sig_good, serve_text("", 404), "offline"},
      {"download truncated", material->sig_good,
       Json{{"status", 200}, {"file", material->installer.string()}, {"truncate", 100}}, "offline"},
      {"download too large", material->sig_good, serve_file(material->big_file), "offline"},
      {"download too large without a length", material->sig_good,
       Json{{"status", 200}, {"file", material->big_file.string()}, {"unsized", true}}, "offline"},
      {"download redirected to plain HTTP", material->sig_good, redirect_to(server().http_url("/plain/installer")),
       "offline"},
      {"download redirected over HTTPS", material->sig_good, redirect_to(server().https_url("/plain/installer")), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Json routes = {
        {kDescriptionPath, serve_text(description("1.0.1", server().https_url(kInstallerPath), c.signature).dump())},
        {kInstallerPath, c.installer_route},
        {"/plain/installer", serve_file(material->installer)}};
    server().set_routes(routes);
    server().clear_requests();
    ASSERT_EQ(check(), "available 1.0.1");

    EXPECT_EQ(install(), c.expected);
    EXPECT_FALSE(holds_update());
    if (c.expected == "ok") {
      EXPECT_EQ(log_, (std::vector<std::string>{"clean-up", "start", "exit 0"}));
      // Removes the installed folder so the next case's check for leftovers starts empty.
      for (const auto& f : installer_folders()) fs::remove_all(f);
      continue;
    }
    EXPECT_TRUE(log_.empty()) << "clean-up or start ran";
    EXPECT_TRUE(installer_folders().empty()) << "an installer was left behind";
    // No failing case may have fetched the plain HTTP route, not even the case that redirects
    // there.
    EXPECT_EQ(server().requests().find("http /plain"), std::string::npos) << "followed to plain HTTP";
    // The failed install dropped the update: a second try needs a new check.
    EXPECT_EQ(install(), "failed");
  }
}

TEST_F(UpdatesTest, InstallThatCannotStartTheInstallerFailsAndRemovesIt) {
  serve_release("1.0.1", material->sig_good, serve_file(material->installer));
  ASSERT_EQ(check(), "available 1.0.1");
  process_->refuse_start = true;
  EXPECT_EQ(install(), "failed");
  // The clean-up has already run when start is refused. The installer folder and the held update
  // are still removed.
  EXPECT_EQ(log_, (std::vector<std::string>{"clean-up", "start"}));
  EXPECT_TRUE(installer_folders().empty());
  EXPECT_FALSE(holds_update());
}

TEST_F(UpdatesTest, PoisonedPendingUpdateAnswersFailed) {
  serve_release("1.0.1", material->sig_good, serve_file(material->installer));
  ASSERT_EQ(check(), "available 1.0.1");
  // With the lock poisoned, both commands answer failed without reading or replacing the value
  // held before.
  states_.pending_update.poison();
  EXPECT_EQ(check(), "failed");
  EXPECT_EQ(install(), "failed");
  EXPECT_TRUE(log_.empty());
  // The held value stays where it was.
  EXPECT_TRUE(holds_update());
}

TEST_F(UpdatesTest, CommandsAnswerTheirWireForms) {
  // The commands get a copy of env_, although its process pointer still refers to process_.
  // Changes made to env_ after this line do not reach them.
  auto shared = std::make_shared<UpdateEnvironment>(env_);
  CommandRegistry registry;
  register_update_commands(registry, shared);
  Dispatcher dispatcher(*app_, std::move(registry));
  auto run = [&](const char* name) {
    CommandCall call{name, Json::object(), {}, "main"};
    return dispatcher.run(*find_command(name), call);
  };

  Reply r = run("update_install");
  EXPECT_FALSE(r.ok);
  // A failure comes back with ok false and the bare error word as the JSON value.
  EXPECT_EQ(std::get<Json>(r.value), Json("failed"));

  serve(serve_text(description("0.1.0", server().https_url(kInstallerPath), material->sig_good).dump()));
  r = run("update_check");
  ASSERT_TRUE(r.ok);
  // A successful check answers ok with available and version, and version is null when nothing is
  // newer.
  EXPECT_EQ(std::get<Json>(r.value).dump(), R"({"available":false,"version":null})");

  serve_release("2.0.0-rc.1", material->sig_good, serve_file(material->installer));
  r = run("update_check");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::get<Json>(r.value).dump(), R"({"available":true,"version":"2.0.0-rc.1"})");

  r = run("update_install");  // signed for 1.0.1, announced as 2.0.0-rc.1
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::get<Json>(r.value), Json("refused"));

  serve(serve_text("", 404));
  r = run("update_check");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::get<Json>(r.value), Json("offline"));
}

// Checks only what the build embeds: an HTTPS endpoint ending in the description path, a key of
// the expected encoded length, signed versions required, and --passive for the install mode.
TEST(UpdateSettings, CompiledInSettingsAreUsable) {
  auto s = UpdateSettings::compiled_in();
  EXPECT_TRUE(is_https_url(s.endpoint));
  EXPECT_TRUE(s.endpoint.ends_with("/desktop/latest.json"));
  EXPECT_EQ(s.pubkey.size(), 152u);
  EXPECT_TRUE(s.require_signed_version);
  EXPECT_EQ(installer_arguments(s.install_mode), (std::vector<std::string>{"--passive"}));
  // A well-formed key: a signature by another key is refused as such, not as a malformed key.
  auto dir = testing::make_temp_dir("update-settings");
  auto key = MinisignKey::make(dir, "k");
  testing::write_text(dir / "f", "x");
  // Verifies a signature from a fresh key against the compiled-in key. An OtherKey error, not a
  // parse error, shows that the compiled-in key decodes.
  auto r = minisign_verify(s.pubkey, key.sign(dir / "f", "version:1.0.0"), as_bytes(std::string("x")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), SignatureError::OtherKey);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvinhall::updates
