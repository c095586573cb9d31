// How long the main loop is held while the page posts a large body over the
// application's scheme (not a test; prints numbers). A web view with the
// program's bridge and its scheme's command requests, served by the program's
// own code over fake platform services; a 1 ms timer on the main loop records
// the longest gap between its runs while a body of 256 MiB (or the MiB given)
// is posted:
//   * with nothing posted (the machine's own noise),
//   * in one request, as the bridge sent every body before,
//   * through the bridge as it is,
// each next to the goal of 20 ms. Needs a display (xvfb-run -a).
//
//   xvfb-run -a dbus-run-session -- build/bench/scheme_stall_bench [MiB] [rounds]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ipc_gateway.h"
#include "bench_app.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/scheme_requests.h"
#include "shell/page_view.h"

namespace {

using namespace corvinhall;

constexpr const char* kPage = "<!doctype html><title>stall</title><p>stall";

struct Bench {
  IpcGateway* gateway = nullptr;
  gint64 last_tick = 0;
  gint64 longest = 0;
  bool measuring = false;
};

void on_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* bench = static_cast<Bench*>(p);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.rfind(kIpcPathPrefix, 0) == 0)
    return gtkshell::serve_command_request(request, *bench->gateway, path, "main", AccessList::Origin::Local);
  std::string page(kPage);
  gtkshell::finish_request(request, 200, "text/html", Bytes(page.begin(), page.end()), std::nullopt);
}

gboolean on_tick(gpointer p) {
  auto* bench = static_cast<Bench*>(p);
  gint64 now = g_get_monotonic_time();
  if (bench->measuring && bench->last_tick != 0) bench->longest = std::max(bench->longest, now - bench->last_tick);
  bench->last_tick = now;
  return G_SOURCE_CONTINUE;
}

std::string evaluate(WebKitWebView* view, const std::string& script) {
  return gtkshell::testing::evaluate_json(view, script).value_or("");
}

void spin(gint64 microseconds) {
  gint64 until = g_get_monotonic_time() + microseconds;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

// The longest main-loop gap in ms while `post` runs in the page (it sets window.__posted when done),
// and how long the post took.
std::pair<double, double> measure(Bench& bench, WebKitWebView* view, const std::string& post) {
  evaluate(view, "window.__posted = null; 0");
  spin(200 * 1000);
  bench.longest = 0;
  bench.last_tick = 0;
  bench.measuring = true;
  gint64 began = g_get_monotonic_time();
  evaluate(view, "{ " + post + "; } 0");
  std::string outcome;
  while ((outcome = evaluate(view, "window.__posted")) == "null") spin(20 * 1000);
  if (outcome != "true") {
    std::fprintf(stderr, "the post failed: %s\n", outcome.c_str());
    std::exit(1);
  }
  double took = static_cast<double>(g_get_monotonic_time() - began) / 1000;
  spin(200 * 1000);
  bench.measuring = false;
  return {static_cast<double>(bench.longest) / 1000, took};
}

void print(const char* label, std::vector<double> gaps, std::vector<double> took) {
  std::sort(gaps.begin(), gaps.end());
  std::sort(took.begin(), took.end());
  std::printf(
      "%-34s longest main-loop gap min/median/max %6.1f / %6.1f / %6.1f ms (goal 20 ms); post %5.0f ms median\n", label,
      gaps.front(), gaps[gaps.size() / 2], gaps.back(), took[took.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int mib = argc > 1 ? std::atoi(argv[1]) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mib <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: scheme_stall_bench [MiB] [rounds]\n");
    return 2;
  }
  bench::BenchApp app("/tmp/corvinhall-stall-bench-XXXXXX");
  IpcGateway gateway(app.context.access, app.dispatcher, make_run_key(), gtkshell::post_to_main);
  Bench bench{&gateway};

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "corvinhall", on_request, &bench, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvinhall");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvinhall");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(gtkshell::bridge_script(gateway.run_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(view, "corvinhall://localhost/index.html");
  while (!loaded) g_main_context_iteration(nullptr, TRUE);
  if (evaluate(view, "typeof window.__CORVINHALL__") != "\"object\"") {
    std::fprintf(stderr, "the bridge is not in the page\n");
    return 1;
  }
  g_timeout_add(1, on_tick, &bench);

  const std::string body = "const body = new Uint8Array(" + std::to_string(mib) + " << 20); ";
  const std::string stored = ".then(() => { window.__posted = true; }, (e) => { window.__posted = String(e); })";
  const std::string nothing = "setTimeout(() => { window.__posted = true; }, 1000)";
  const std::string one_request =
      body + "fetch('/__ipc/import_stage_write', {method: 'POST', body, headers: {'x-corvinhall-key': '" +
      gateway.run_key() +
      "', 'content-type': 'application/octet-stream', 'qz-name': 'bench.enc', 'x-corvinhall-length': "
      "String(body.length)}})" +
      stored;
  const std::string bridge =
      body + "window.__CORVINHALL__.invoke('import_stage_write', body, {headers: {'qz-name': 'bench.enc'}})" + stored;

  std::vector<double> gaps[3], took[3];
  for (int r = 0; r < rounds; ++r) {
    const std::string* posts[3] = {&nothing, &one_request, &bridge};
    for (int k = 0; k < 3; ++k) {
      auto [gap, ms] = measure(bench, view, *posts[k]);
      gaps[k].push_back(gap);
      took[k].push_back(ms);
    }
  }
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("load average %.1f on %ld processors; %d MiB bodies, %d rounds\n", load[0], sysconf(_SC_NPROCESSORS_ONLN),
              mib, rounds);
  print("nothing posted", gaps[0], took[0]);
  print("one request (the former bridge)", gaps[1], took[1]);
  print("the bridge (pieces)", gaps[2], took[2]);
  gtk_widget_destroy(window);
  g_object_unref(context);
  std::error_code ignored;
  std::filesystem::remove_all(app.root, ignored);
  return 0;
}
