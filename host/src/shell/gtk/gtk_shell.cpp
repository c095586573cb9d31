#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/file_drop.h"
#include "app/navigation.h"
#include "core/assets.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/file_drop_gtk.h"
#include "shell/gtk/glib_ref.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/page_call.h"
#include "shell/gtk/reply_handoff.h"
#include "shell/gtk/scheme_requests.h"
#include "shell/gtk/script_message.h"
#include "support/files.h"
#include "support/secure.h"
#include "support/text.h"

namespace corvinhall::gtkshell {
namespace {

namespace fs = std::filesystem;

// Tries at taking the application's name: each one after the first follows an instance that left unanswered.
constexpr int kRegisterAttempts = 3;

std::string scheme_name() { return std::string(config::kAssetScheme); }

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish_request(request, status, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), std::nullopt);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_origin(std::string_view(uri))) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

// Every request to open a window is refused.
GtkWidget* deny_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A modal dialog (print) runs a loop of its own inside a turn of the main loop, which holds a quit back
// until someone closes it; at a logout no one would, and the exit handler would never run.
void cancel_modal_dialogs() {
  std::vector<ObjectRef<GtkWidget>> dialogs;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_DIALOG(w->data) && gtk_window_get_modal(GTK_WINDOW(w->data)))
      dialogs.emplace_back(GTK_WIDGET(g_object_ref(w->data)));
  }
  g_list_free(windows);
  for (const auto& dialog : dialogs) gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CANCEL);
}

}  // namespace

GtkShell::GtkShell(int argc, char** argv)
    : argc_(argc), argv_(argv), events_(*this), dialogs_(*this), window_(*this), platform_{events_,    paths_,
                                                                                           keys_,      dialogs_,
                                                                                           window_,    opener_,
                                                                                           clipboard_, &session_} {
#ifdef CORVINHALL_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation_ = true;
#endif
}

GtkShell::~GtkShell() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (app_ != nullptr) g_object_unref(app_);
}

Result<Shell::Built, std::string> GtkShell::build(const AppContext&) {
  // An instance that is quitting still holds the name for a moment and may leave without answering this
  // launch; once it has gone the name is free, and a new try makes this launch the running instance.
  std::string failure = "registration failed";
  for (int attempt = 0; attempt < kRegisterAttempts; ++attempt) {
    if (app_ != nullptr) g_object_unref(std::exchange(app_, nullptr));
    app_ = gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (app_ == nullptr) return err(std::string("the application could not be created"));
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      if (!g_application_get_is_remote(G_APPLICATION(app_))) return Built::Primary;
      // Another instance runs in this session: hand it this launch's command line.
      g_application_run(G_APPLICATION(app_), argc_, argv_);
      return Built::HandedOver;
    }
    const bool gone = error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
    if (error != nullptr) failure = error->message;
    g_clear_error(&error);
    if (!gone) break;
  }
  return err(std::move(failure));
}

Result<int, std::string> GtkShell::run(App& app, Dispatcher& dispatcher,
                                       const std::function<Result<void, std::string>()>& setup,
                                       const std::function<void()>& on_exit) {
  running_app_ = &app;
  gateway_ = std::make_unique<IpcGateway>(app.context.access, dispatcher, make_run_key(), post_to_main);
  setup_ = setup;
  on_exit_ = on_exit;
  // The exit handler runs while the toolkit is still up, so it can still clear the clipboard.
  g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     if (self->set_up_ && !self->setup_error_) self->on_exit_();
                   }),
                   this);
  // A logout's SIGTERM ends the program as Quit does, so its exit handler runs too.
  exit_signals_.emplace([this] { request_exit(0); });
  int status = g_application_run(G_APPLICATION(app_), argc_, argv_);
  end_main_thread_jobs();
  if (setup_error_) return err(*setup_error_);
  return exit_code_ != 0 ? exit_code_ : status;
}

gint GtkShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  if (!self->set_up_) {
    self->set_up_ = true;
    if (auto r = self->setup_(); !r) {
      self->setup_error_ = r.error();
      g_application_quit(G_APPLICATION(self->app_));
      return 1;
    }
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  on_second_instance(*self->running_app_, args, cwd != nullptr ? cwd : "");
  return 0;
}

WebKitWebContext* GtkShell::make_context() {
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto base = paths_.user_data_dir()) {
    // The web view's profile lives beside the vault so web storage survives restarts.
    fs::path dir = *base / std::string(config::kIdentifier) / "webview";
    if (ensure_private_dir(dir / "data") && ensure_private_dir(dir / "cache")) {
      manager = webkit_website_data_manager_new("base-data-directory", (dir / "data").c_str(), "base-cache-directory",
                                                (dir / "cache").c_str(), nullptr);
    }
  }
  if (manager == nullptr) manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One local page that never navigates: no memory cache of pages or resources is worth its memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(context, scheme_name().c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name().c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name().c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
                       webkit_application_info_set_version(info, 1, 0, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                          auto* self = static_cast<GtkShell*>(q);
                                          // The session drives window "main" itself; it gets no second window.
                                          if (self->main_view() == nullptr || self->automation_view_given_)
                                            return nullptr;
                                          self->automation_view_given_ = true;
                                          return self->main_view();
                                        }),
                                        p);
                     }),
                     this);
  }
  return context;
}

WebKitWebView* GtkShell::make_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(gateway_->run_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr)) {
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer p) -> gboolean {
                       static_cast<GtkShell*>(p)->serve_message(manager, message, reply);
                       return TRUE;
                     }),
                     this);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // A flat page of text and lists: compositing layers (GPU or, without one, software GL) cost far
  // more memory than they save in drawing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Under WebDriver the page's console goes to the program's output, where the tests look for errors.
  if (automation_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // A recording starts when the user presses Play, but only after its file is read and decrypted, when the
  // press no longer counts as a gesture; the page shows nothing but the user's own vault.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // No related view: each view gets an engine process of its own, which a lock relies on.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "website-policies", policies,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(policies);
  if (view == nullptr) return nullptr;

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(deny_new_window), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top))
                       gtk_widget_destroy(top);
                   }),
                   nullptr);
  // A page loaded in the view, by a lock or otherwise, replaces the page whose requests left answers and
  // bodies behind: once it is in, none of them is ever claimed.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(p)->drop_page_leftovers();
                   }),
                   this);
  if (running_app_ != nullptr) take_file_drops(*running_app_, view);
  return view;
}

Result<void, std::string> GtkShell::create_window(const config::WindowEntry& entry) {
  if (main_window_ != nullptr) return err(std::string("window \"main\" already exists"));
  if (web_context_ == nullptr) web_context_ = make_context();
  ViewStack::Hooks hooks{[this] { return make_view(); },
                         [this] {
                           // The host runs a lock, which brings the page back; without one, it comes back alone.
                           if (page_lost_) page_lost_();
                           else load_in_fresh_process();
                         }};
  stack_ = std::make_unique<ViewStack>(std::move(hooks), scheme_name() + "://localhost/" + std::string(entry.url));
  // Until the page has drawn its first screen the window shows its own background, never the view's
  // blank white.
  if (stack_->start() == nullptr) return err(std::string("the web view could not be created"));

  GtkWidget* window = gtk_application_window_new(app_);
  if (window == nullptr) return err(std::string("the window could not be created"));
  gtk_window_set_title(GTK_WINDOW(window), std::string(entry.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), entry.width, entry.height);
  gtk_window_set_resizable(GTK_WINDOW(window), entry.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), entry.decorations);
  if (entry.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (running_app_ != nullptr) {
    GtkWidget* bar = build_menu_bar(*running_app_, GTK_WINDOW(window), *this);
    gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
    // The page keeps the configured inner size; the menu bar comes on top of it.
    gint bar_height = 0;
    gtk_widget_show_all(bar);
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_set_default_size(GTK_WINDOW(window), entry.width, entry.height + bar_height);
  }
  gtk_box_pack_start(GTK_BOX(column), stack_->widget(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     // A closed window ends the program; by its exit handler the view is gone, and the
                     // process that ran its page is ended here instead.
                     if (WebKitWebView* view = self->main_view()) webkit_web_view_terminate_web_process(view);
                     self->main_window_ = nullptr;
                     self->stack_->close();
                   }),
                   this);

  main_window_ = GTK_WINDOW(window);
  if (entry.visible) gtk_widget_show_all(window);
  // The tray belongs with window "main"; a desktop without a tray host shows none and start-up goes on.
  if (running_app_ != nullptr) build_tray(*running_app_);
  return {};
}

void GtkShell::load_in_fresh_process() {
  // The engine does not wipe what a page frees, so the page that ran unlocked ends with its process,
  // at once; the window keeps a picture of its locked screen until the new page's first screen is in.
  if (stack_) stack_->replace();
}

bool GtkShell::serves_app_page(WebKitWebView* view) const {
  if (view == nullptr || !stack_) return false;
  const auto& views = stack_->views();
  if (std::find(views.begin(), views.end(), view) == views.end()) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_app_origin(std::string_view(uri));
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve(request);
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  auto origin = parse_url_origin(webkit_uri_scheme_request_get_uri(request));
  if (!origin || origin->host != "localhost") {
    finish_text(request, 404, "not found");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string verb = method != nullptr ? method : "GET";

  if (path.rfind(kIpcPathPrefix, 0) == 0) {
    if (verb != "POST") {
      finish_text(request, 405, "method not allowed");
      return;
    }
    serve_ipc(request, std::move(path));
    return;
  }
  if (verb != "GET" && verb != "HEAD") {
    finish_text(request, 405, "method not allowed");
    return;
  }
  auto asset = running_app_ != nullptr ? resolve_asset(running_app_->context.assets, path) : std::nullopt;
  if (!asset) {
    finish_text(request, 500, "the page is not available");
    return;
  }
  finish_request(request, 200, asset->content_type, asset->body, asset->csp);
}

void GtkShell::serve_ipc(WebKitURISchemeRequest* request, std::string path) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  serve_command_request(request, *gateway_, std::move(path), view == main_view() && view != nullptr ? "main" : "",
                        serves_app_page(view) ? AccessList::Origin::Local : AccessList::Origin::Remote);
}

void GtkShell::serve_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto handoff = std::make_shared<ReplyHandoff>(hold_reply(reply));
  IpcGateway* gateway = gateway_.get();
  auto answer = [handoff, gateway, since = gateway->answer_generation()](IpcResponse response) {
    auto text = reply_text(response);
    // A large answer would hold the main thread long as a script value: the page claims it over the
    // IPC scheme, which hands it over in small steps.
    if (!text) {
      IpcResponse parked = parked_reply(gateway->park(std::move(response), since));
      text = reply_text(parked);
    }
    // Task answers are handed back to the main thread, which alone may answer the engine.
    handoff->send(std::move(*text));
  };
  WebKitWebView* view = nullptr;
  if (stack_)
    for (WebKitWebView* v : stack_->views())
      if (webkit_web_view_get_user_content_manager(v) == manager) view = v;
  if (is_shown_notice(message)) {
    if (stack_) stack_->page_drawn(view);
    return answer(IpcResponse{204, "application/json", Bytes()});
  }
  auto request = request_from_message(message);
  if (!request) {
    bool large = request.error() == MessageFault::TooLarge;
    std::string text = large ? "request body too large" : "\"invalid request\"";
    return answer(IpcResponse{large ? 413 : 400, large ? "text/plain; charset=utf-8" : "application/json",
                              Bytes(text.begin(), text.end())});
  }
  request->window = view == main_view() && view != nullptr ? "main" : "";
  request->origin = serves_app_page(view) ? AccessList::Origin::Local : AccessList::Origin::Remote;
  gateway_->handle(std::move(*request), answer);
  handoff->wait();
}

void GtkShell::drop_page_leftovers() {
  if (gateway_) gateway_->drop_page_leftovers();
}

void GtkShell::deliver(const char* kind, const std::string& target, const std::string& payload_json) {
  if (!stack_) return;
  // A copy: a delivery may run the main loop, in which a view may go.
  std::vector<WebKitWebView*> views = stack_->views();
  for (WebKitWebView* view : views) deliver_to_page(view, kind, target, payload_json);
}

void GtkShell::print_main_view() {
  WebKitWebView* view = main_view();
  if (view == nullptr) return;
  struct PrintJob {
    WebKitWebView* view;
    bool printing = false;  // the dialog was confirmed; the job owns the operation until it finishes
    bool after_sent = false;
  };
  auto* job = new PrintJob{WEBKIT_WEB_VIEW(g_object_ref(view))};
  dispatch_window_event(view, "beforeprint");
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  // The page's clean-up waits for "afterprint": it follows the dialog when the
  // dialog is cancelled, and the print job once that is done.
  g_signal_connect_data(
      operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer p) {
        auto* j = static_cast<PrintJob*>(p);
        if (!j->after_sent) dispatch_window_event(j->view, "afterprint");
        j->after_sent = true;
        if (j->printing) {
          j->printing = false;
          g_object_unref(op);
        }
      }),
      job,
      [](gpointer p, GClosure*) {
        auto* j = static_cast<PrintJob*>(p);
        g_object_unref(j->view);
        delete j;
      },
      GConnectFlags(0));
  if (webkit_print_operation_run_dialog(operation, main_window_) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    job->printing = true;
    return;
  }
  if (!job->after_sent) dispatch_window_event(view, "afterprint");
  job->after_sent = true;
  g_object_unref(operation);
}

void GtkShell::end_process(int code) {
  // A command task may be stalled in a write or waiting for the network, and
  // the watcher, transfer and link threads run until the process ends; joining
  // them could hang the exit, and destroying the states or this shell under
  // them could crash it. The web context goes as before, so the engine winds
  // down its web storage as on any exit.
  if (web_context_ != nullptr) g_object_unref(std::exchange(web_context_, nullptr));
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkShell::request_exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    cancel_modal_dialogs();
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
  });
}

}  // namespace corvinhall::gtkshell
