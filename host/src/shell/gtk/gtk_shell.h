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
#include "shell/gtk/view_stack.h"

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
  WebKitWebView* main_view() const override { return stack_ ? stack_->main_view() : nullptr; }

  void deliver(const char* kind, const std::string& target, const std::string& payload_json) override;
  void print_main_view() override;
  void request_exit(int code) override;
  void drop_page_leftovers() override;
  void load_in_fresh_process() override;
  void on_page_lost(std::function<void()> lost) override { page_lost_ = std::move(lost); }
  void cover_page() override {
    if (stack_) stack_->veil();
  }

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

  int argc_;
  char** argv_;
  bool automation_ = false;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* main_window_ = nullptr;
  std::unique_ptr<ViewStack> stack_;  // the views of window "main"
  std::function<void()> page_lost_;
  bool automation_view_given_ = false;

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
