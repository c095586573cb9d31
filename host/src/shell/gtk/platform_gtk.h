#pragma once
// The platform facilities of the GTK shell. Each runs its GTK work on the main
// thread; callers on other threads wait for it where the contract asks.

#include "core/platform.h"
#include "shell/gtk/main_view.h"

namespace corvinhall::gtkshell {

class GtkEventSink final : public shell::EventSink {
 public:
  explicit GtkEventSink(MainView& shell) : shell_(shell) {}
  void emit(std::string_view event, const Json& payload) override;
  // Delivers to window "main"; the page has taken a message once its handler ran.
  void send_channel(std::uint64_t channel, const Json& message, Taken taken) override;

 private:
  MainView& shell_;
};

class GtkPaths final : public shell::Paths {
 public:
  std::optional<std::filesystem::path> user_data_dir() const override;
};

// GtkFileChooserNative dialogs parented to window "main".
class GtkDialogs final : public shell::Dialogs {
 public:
  explicit GtkDialogs(MainView& shell) : shell_(shell) {}
  std::optional<std::filesystem::path> pick_backup_file() override;
  std::optional<std::filesystem::path> pick_folder() override;

 private:
  std::optional<std::filesystem::path> pick(bool folder);
  MainView& shell_;
};

class GtkMainWindow final : public shell::Window {
 public:
  explicit GtkMainWindow(MainView& shell) : shell_(shell) {}
  Result<void, std::string> print() override;
  void reload() override;
  void end_page_process() override;
  void on_page_lost(std::function<void()> lost) override;
  void cover_page() override;
  void show_and_focus() override;
  void request_exit(int code) override;
  void drop_page_leftovers() override;

 private:
  MainView& shell_;
};

// The desktop's default handler through GIO: the handler's program is started
// directly, never through a shell.
class GioOpener final : public shell::Opener {
 public:
  Result<void, std::string> open_uri(const std::string& uri) override;
};

}  // namespace corvinhall::gtkshell
