#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the application (single instance
// keyed by the identifier), window "main" with its web view, the page served
// from the asset table on the "corvinhall" scheme, the bridge and the IPC
// endpoint, and the platform facilities.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc_gateway.h"
#include "core/shell.h"
#include "shell/gtk/exit_signals.h"
#include "shell/gtk/gtk_clipboard.h"
#include "shell/gtk/lock_watcher.h"
#include "shell/gtk/main_view.h"
#include "shell/gtk/platform_gtk.h"
#include "shell/gtk/secret_key_store.h"

namespace corvinhall::gtkshell {

class GtkShell final : public Shell, public MainView {
 public:
  GtkShell(int argc, char** argv);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<Built, std::string> build(const AppContext& context) override;
  shell::Platform& platform() override { return platform_; }
  Result<int, std::string> run(App& app, Dispatcher& dispatcher,
                               const std::function<Result<void, std::string>()>& setup,
                               const std::function<void()>& on_exit) override;
  Result<void, std::string> create_window(const config::WindowEntry& entry) override;
  // Ends the process at once: nothing that other threads still use is torn down.
  [[noreturn]] void end_process(int code) override;

  GtkWindow* main_window() const override { return main_window_; }
  WebKitWebView* main_view() const override { return main_view_; }

  void deliver(const char* kind, const std::string& target, const std::string& payload_json) override;
  void print_main_view() override;
  void request_exit(int code) override;
  void drop_page_leftovers() override;
  void load_in_fresh_process() override;

 private:
  static gint on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request, std::string path);
  void serve_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply);
  WebKitWebContext* make_context();
  // A web view set up to show the page, with its own engine process.
  WebKitWebView* make_view();
  bool serves_app_page(WebKitWebView* view) const;
  // Keeps `view` unseen until its page says it has drawn its first screen, or the fallback's time is up.
  void hide_until_shown(WebKitWebView* view);
  // The main view's page, after its process died: loaded again, and shown once drawn.
  void show_page_again(WebKitWebView* view);
  // Shows `view` if it is the main view, and ends every older one.
  void reveal(WebKitWebView* view);
  void forget_view(WebKitWebView* view);

  int argc_;
  char** argv_;
  bool automation_ = false;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* main_window_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  GtkOverlay* stage_ = nullptr;  // holds the main view
  bool automation_view_given_ = false;
  std::string page_uri_;  // the page window "main" was opened on
  std::vector<WebKitWebView*> views_;
  // A page that never says it is drawn (a fault in it, a stalled start) is shown after this long anyway.
  static constexpr guint kRevealFallbackMs = 4000;
  guint reveal_timer_ = 0;

  App* running_app_ = nullptr;
  std::unique_ptr<IpcGateway> gateway_;
  std::function<Result<void, std::string>()> setup_;
  std::function<void()> on_exit_;
  bool set_up_ = false;
  std::optional<std::string> setup_error_;
  int exit_code_ = 0;
  std::optional<ExitSignals> exit_signals_;

  GtkEventSink events_;
  GtkPaths paths_;
  SecretKeyStore keys_;
  GtkDialogs dialogs_;
  GtkMainWindow window_;
  GioOpener opener_;
  GtkSecretClipboard clipboard_;
  LogindWatcher session_;
  shell::Platform platform_;
};

}  // namespace corvinhall::gtkshell
