#pragma once
// The application menu and the tray menu. No item does vault work: apart from
// quitting and showing the window, an item only tells the page which item was
// chosen ("desktop-menu" with its id), and the page acts on it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvinhall {

struct App;

inline constexpr std::string_view kMenuEvent = "desktop-menu";

// The platform's own editing items, acting on the focused web view.
enum class EditAction { Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
  enum class Kind { Item, Separator, Edit };
  Kind kind = Kind::Item;
  std::string_view id;           // empty for separators and editing items
  std::string_view label;        // a mnemonic label for editing items ("Cu_t")
  std::string_view accelerator;  // "CmdOrCtrl+Shift+C" notation; empty for none
  EditAction edit = EditAction::Undo;
};

struct Submenu {
  std::string_view label;
  std::span<const MenuEntry> entries;
};

struct TrayEntry {
  std::string_view id;
  std::string_view label;
};

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Corvinhall";

// File, Edit, View, Help, in this order.
std::span<const Submenu> app_menu();
// "tray-show", "tray-lock", "tray-quit", in this order.
std::span<const TrayEntry> tray_menu();

// The accelerator in the toolkit's notation: "CmdOrCtrl+Shift+C" gives
// "<Primary><Shift>c", "CmdOrCtrl+," gives "<Primary>comma". Nothing for an
// accelerator it cannot spell.
std::optional<std::string> toolkit_accelerator(std::string_view accelerator);

// The id of the application-menu item whose accelerator is Ctrl (plus Shift
// when `shift`) with `key` (a lower-case letter or a punctuation character).
std::optional<std::string_view> menu_id_for_keys(bool shift, char key);

// The ids that reach the page through "desktop-menu".
bool is_page_menu_id(std::string_view id);

// Main thread. "quit" ends the program with code 0; a page id emits
// "desktop-menu"; anything else (an editing item) does nothing.
void on_app_menu(App& app, std::string_view id);
// Main thread. "tray-show" shows the window, "tray-lock" emits "desktop-menu"
// with "lock", "tray-quit" ends the program with code 0.
void on_tray_menu(App& app, std::string_view id);
// Shows, unminimises and focuses window "main". Main thread.
void show_main_window(App& app);

}  // namespace corvinhall
