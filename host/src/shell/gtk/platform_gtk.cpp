/*
 * Implements the shell's platform facilities for GTK on top of MainView. Requests from any thread
 * move to the GTK main thread with post_to_main or call_on_main, and answers come back through
 * promises. Events and channel messages are turned into JSON on the calling thread and reach the
 * page later in queue order. File dialogs are native and leave the main loop running while the
 * asking thread waits, and printing, reloading and covering the page are queued so the current
 * command is answered first.
 */
#include "shell/gtk/platform_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>
#include <utility>

#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_call.h"

namespace corvinhall::gtkshell {
namespace {

// Compact JSON with non-ASCII text kept; invalid UTF-8 is replaced instead of throwing, so a
// payload always serializes.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void GtkEventSink::emit(std::string_view event, const Json& payload) {
  // The text is built now, on the caller's thread, so the payload need not outlive the call; the
  // job captures `this`, so the sink must outlive it.
  post_to_main([this, name = std::string(event), text = json_text(payload)] { shell_.deliver("event", name, text); });
}

// taken runs once the page has run the delivery, or at once when window "main" has no view, so the
// sender hears back either way.
void GtkEventSink::send_channel(std::uint64_t channel, const Json& message, Taken taken) {
  post_to_main([this, id = std::to_string(channel), text = json_text(message), taken = std::move(taken)]() mutable {
    // A channel belongs to the page of window "main", the only one that opens them.
    WebKitWebView* view = shell_.main_view();
    if (view != nullptr) deliver_to_page(view, "channel", id, text, std::move(taken));
    else if (taken) taken();
  });
}

std::optional<std::filesystem::path> GtkPaths::user_data_dir() const {
  const char* dir = g_get_user_data_dir();
  // An unset or empty data directory gives no path.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> GtkDialogs::pick_backup_file() { return pick(false); }
std::optional<std::filesystem::path> GtkDialogs::pick_folder() { return pick(true); }

// The dialog is built and shown on the main thread; its response handler fills the promise that
// this thread waits on.
std::optional<std::filesystem::path> GtkDialogs::pick(bool folder) {
  using Answer = std::optional<std::filesystem::path>;
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  // Shown without blocking the main loop; the asking task waits for the answer.
  post_to_main([this, folder, answer] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        folder ? "Choose a Folder" : "Open Backup", shell_.main_window(),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (!folder) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "Corvinhall backup");
      // Matches the .corvinhall extension in any letter case.
      gtk_file_filter_add_pattern(filter, "*.[cC][oO][rR][vV][iI][nN][hH][aA][lL][lL]");
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // A heap slot freed with the handler; the response callback empties it after the first answer.
    auto* slot = new std::shared_ptr<std::promise<Answer>>(answer);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
          auto& promise = *static_cast<std::shared_ptr<std::promise<Answer>>*>(p);
          // Only the first answer counts: a second one would throw out of this C callback and end
          // the program, and the dialog is already released by then.
          if (!promise) return;
          Answer chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = std::filesystem::path(name);
              g_free(name);
            }
          }
          std::exchange(promise, nullptr)->set_value(std::move(chosen));
          // Drops the reference from gtk_file_chooser_native_new once an answer is given.
          g_object_unref(d);
        }),
        slot, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::promise<Answer>>*>(p); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // No path when the main loop ended first, and none for a cancelled dialog.
  return wait_for_main(future).value_or(std::nullopt);
}

// Checks for the view on the main thread and queues the print itself; the error means there was no
// view or the main loop had ended.
Result<void, std::string> GtkMainWindow::print() {
  auto handed = call_on_main<bool>([this] {
    if (shell_.main_view() == nullptr) return false;
    // Shown after this answer: the command does not wait for the print.
    post_to_main([this] { shell_.print_main_view(); });
    return true;
  });
  if (!handed.value_or(false)) return err(std::string("window not found"));
  return {};
}

// The idle source carries the shell pointer with no destroy notify.
void GtkMainWindow::reload() {
  // At a lower priority than the queued answers, so the command that asked for
  // the reload is answered before the page goes away.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        static_cast<MainView*>(p)->load_in_fresh_process();
        return G_SOURCE_REMOVE;
      },
      &shell_, nullptr);
}

void GtkMainWindow::on_page_lost(std::function<void()> lost) { shell_.on_page_lost(std::move(lost)); }

void GtkMainWindow::cover_page() {
  post_to_main([this] { shell_.cover_page(); });
}

void GtkMainWindow::end_page_process() {
  if (WebKitWebView* view = shell_.main_view()) webkit_web_view_terminate_web_process(view);
}

// Deiconified and shown before present, so a minimized or hidden window comes back to the front.
void GtkMainWindow::show_and_focus() {
  if (GtkWindow* window = shell_.main_window()) {
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  }
}

void GtkMainWindow::request_exit(int code) { shell_.request_exit(code); }

void GtkMainWindow::drop_page_leftovers() { shell_.drop_page_leftovers(); }

Result<void, std::string> GioOpener::open_uri(const std::string& uri) {
  // uri is captured by reference because call_on_main either runs the function at once or waits
  // for it. A launch error's message is passed back; no answer means the main loop had ended.
  auto opened = call_on_main<Result<void, std::string>>([&uri]() -> Result<void, std::string> {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "the address could not be opened";
      g_clear_error(&error);
      return err(std::move(text));
    }
    return {};
  });
  if (!opened) return err(std::string("the program is ending"));
  return std::move(*opened);
}

}  // namespace corvinhall::gtkshell
