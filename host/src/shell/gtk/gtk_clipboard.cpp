#include "shell/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>

#include "shell/gtk/main_thread.h"

namespace corvinhall::gtkshell {
namespace {

constexpr const char* kHintTarget = "x-kde-passwordManagerHint";
constexpr const char* kHintValue = "secret";
enum : guint { kText = 1, kHint = 2 };

// What the clipboard serves while we own it. Main thread only.
struct Offer {
  SecureString text;
};
Offer* g_offer = nullptr;

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
  auto* offer = static_cast<Offer*>(p);
  if (info == kText) {
    const std::string& t = offer->text.str();
    gtk_selection_data_set_text(data, t.data(), static_cast<gint>(t.size()));
  } else if (info == kHint) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kHintValue),
                           static_cast<gint>(std::strlen(kHintValue)));
  }
}

// Called when another program takes the clipboard, we clear it, or we replace the offer.
void release(GtkClipboard*, gpointer p) {
  auto* offer = static_cast<Offer*>(p);
  if (g_offer == offer) g_offer = nullptr;
  delete offer;  // SecureString wipes the text
}

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

bool GtkSecretClipboard::run_owned(const std::function<void()>& work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  if (main_thread_jobs_ended()) return false;
  // `work` lives on the caller's stack: once the caller has given up waiting,
  // a late run of the job must not touch it.
  struct Handoff {
    std::mutex mu;
    bool abandoned = false;
    std::promise<bool> done;
  };
  auto handoff = std::make_shared<Handoff>();
  auto finished = handoff->done.get_future();
  post_to_main([&work, handoff] {
    std::lock_guard<std::mutex> l(handoff->mu);
    if (handoff->abandoned) return;
    work();
    handoff->done.set_value(true);
  });
  if (wait_for_main(finished)) return true;
  std::lock_guard<std::mutex> l(handoff->mu);
  handoff->abandoned = true;
  return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

Result<void, std::string> GtkSecretClipboard::set_secret_text(const std::string& text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kHintTarget), 0, kHint);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);

  auto* offer = new Offer;
  offer->text.str().assign(text.data(), text.size());
  // Replacing an earlier offer of ours releases (and wipes) it first.
  gboolean ok = gtk_clipboard_set_with_data(system_clipboard(), targets, static_cast<guint>(n), serve, release, offer);
  gtk_target_table_free(targets, n);
  if (!ok) {
    delete offer;
    return err(std::string("Could not place the specified text to the clipboard"));
  }
  g_offer = offer;
  return {};
}

Result<std::optional<SecureString>, std::string> GtkSecretClipboard::read_text() {
  if (g_offer == nullptr) return std::optional<SecureString>();
  SecureString copy;
  const std::string& t = g_offer->text.str();
  // What a reader of the clipboard gets: the text up to its first NUL.
  copy.str().assign(t.data(), std::min(t.size(), std::strlen(t.c_str())));
  return std::optional<SecureString>(std::move(copy));
}

Result<void, std::string> GtkSecretClipboard::clear() {
  GtkClipboard* clipboard = system_clipboard();
  gtk_clipboard_clear(clipboard);
  // The release is only queued for the display server: send it now, so that the clipboard is let go
  // by this program, not only by its connection closing when the process ends.
  gdk_display_flush(gtk_clipboard_get_display(clipboard));
  if (g_offer != nullptr) return err(std::string("failed to clear clipboard"));
  return {};
}

}  // namespace corvinhall::gtkshell
