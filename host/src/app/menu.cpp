/*
 * Holds the application and tray menus as constant tables and turns a chosen id into an action:
 * "quit" and the tray's show and quit act on the window, every other item id is sent to the page
 * as a "desktop-menu" event. Accelerator strings in the tables are parsed by one small parser,
 * both to spell them for the toolkit and to find which item a pressed Ctrl key combination stands
 * for. The tables and kPageIds are kept in step by hand.
 */
#include "app/menu.h"

#include <array>

#include "core/app.h"
#include "support/json.h"

namespace corvinhall {
namespace {

using K = MenuEntry::Kind;

// A plain item; its edit field is a placeholder that only Edit entries read.
constexpr MenuEntry item(std::string_view id, std::string_view label, std::string_view accel = {}) {
  return MenuEntry{K::Item, id, label, accel, EditAction::Undo};
}
constexpr MenuEntry separator() { return MenuEntry{K::Separator, {}, {}, {}, EditAction::Undo}; }
// Editing items carry no id, so on_app_menu and menu_id_for_keys never act on them.
constexpr MenuEntry edit(EditAction a, std::string_view label, std::string_view accel) {
  return MenuEntry{K::Edit, {}, label, accel, a};
}

// Labels that open a dialog or sheet end in U+2026, not three full stops.
constexpr std::array kFile = {
    item("import", "Import from your phone backup\u2026"),
    item("receive", "Receive from your phone\u2026"),
    separator(),
    item("lock", "Lock", "CmdOrCtrl+L"),
    item("print", "Print\u2026", "CmdOrCtrl+P"),
    separator(),
    item("settings", "Settings\u2026", "CmdOrCtrl+,"),
    separator(),
    item("quit", "Quit Corvinhall", "CmdOrCtrl+Q"),
};

constexpr std::array kEdit = {
    edit(EditAction::Undo, "_Undo", "CmdOrCtrl+Z"),
    edit(EditAction::Redo, "_Redo", "CmdOrCtrl+Shift+Z"),
    separator(),
    edit(EditAction::Cut, "Cu_t", "CmdOrCtrl+X"),
    edit(EditAction::Copy, "_Copy", "CmdOrCtrl+C"),
    edit(EditAction::Paste, "_Paste", "CmdOrCtrl+V"),
    edit(EditAction::SelectAll, "Select _All", "CmdOrCtrl+A"),
    separator(),
    item("copy-username", "Copy username"),
    item("copy-password", "Copy password", "CmdOrCtrl+Shift+C"),
};

constexpr std::array kView = {
    item("search", "Search", "CmdOrCtrl+F"),
    item("shortcuts", "Keyboard shortcuts", "CmdOrCtrl+/"),
};

constexpr std::array kHelp = {
    item("guides", "Guides"),
    item("guide-install", "Using Corvinhall on a computer"),
    item("guide-remove", "Remove Corvinhall from this computer"),
    item("guide-windows", "About the Windows protected your PC warning"),
    item("limits", "What Corvinhall can and can't do"),
    separator(),
    item("updates", "Check for updates\u2026"),
};

constexpr std::array kMenu = {
    Submenu{"File", kFile},
    Submenu{"Edit", kEdit},
    Submenu{"View", kView},
    Submenu{"Help", kHelp},
};

constexpr std::array kTray = {
    TrayEntry{"tray-show", "Show Corvinhall"},
    TrayEntry{"tray-lock", "Lock now"},
    TrayEntry{"tray-quit", "Quit"},
};

// Every Item id in the menu tables except "quit"; an item missing here is ignored by on_app_menu.
// The size must equal the number of names listed.
constexpr std::array<std::string_view, 15> kPageIds = {
    "lock",          "print",         "import",        "search",       "guides",
    "limits",        "receive",       "updates",       "settings",     "shortcuts",
    "copy-username", "copy-password", "guide-install", "guide-remove", "guide-windows",
};

struct KeyName {
  char key;
  std::string_view name;
};
// Punctuation keys the toolkit spells by name; any other non-alphanumeric key gets no toolkit
// accelerator.
constexpr std::array kKeyNames = {KeyName{',', "comma"},     KeyName{'/', "slash"}, KeyName{'.', "period"},
                                  KeyName{';', "semicolon"}, KeyName{'-', "minus"}, KeyName{'=', "equal"}};

struct Parsed {
  bool primary = false, shift = false, alt = false;
  char key = 0;
};

// Each part before a '+' must be a known modifier, and what is left must be a single character,
// with capitals folded to lower case. For "CmdOrCtrl+Shift+C", "CmdOrCtrl" sets primary, then
// "Shift" sets shift, and "C" becomes 'c'. "Cmd+X", "F5" and an empty string all give nothing.
std::optional<Parsed> parse(std::string_view accel) {
  Parsed p;
  while (true) {
    auto plus = accel.find('+', 1);  // "CmdOrCtrl++" would name the plus key itself
    if (plus == std::string_view::npos) break;
    auto mod = accel.substr(0, plus);
    if (mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control") p.primary = true;
    else if (mod == "Shift") p.shift = true;
    else if (mod == "Alt") p.alt = true;
    else return std::nullopt;
    accel.remove_prefix(plus + 1);
  }
  // Named keys such as "Enter" or "F5" are refused here.
  if (accel.size() != 1) return std::nullopt;
  char c = accel[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  p.key = c;
  return p;
}

void emit_menu(App& app, std::string_view id) { app.platform.events.emit(kMenuEvent, Json(std::string(id))); }

}  // namespace

std::span<const Submenu> app_menu() { return kMenu; }
std::span<const TrayEntry> tray_menu() { return kTray; }

// The modifiers always come out as Primary, Shift, Alt, whatever their order in the input.
// "CmdOrCtrl+," gives "<Primary>comma", and "CmdOrCtrl++" gives nothing because '+' has no name in
// kKeyNames.
std::optional<std::string> toolkit_accelerator(std::string_view accelerator) {
  auto p = parse(accelerator);
  if (!p) return std::nullopt;
  std::string out;
  if (p->primary) out += "<Primary>";
  if (p->shift) out += "<Shift>";
  if (p->alt) out += "<Alt>";
  if ((p->key >= 'a' && p->key <= 'z') || (p->key >= '0' && p->key <= '9')) {
    out += p->key;
    return out;
  }
  for (const auto& k : kKeyNames) {
    if (k.key == p->key) return out + std::string(k.name);
  }
  return std::nullopt;
}

// Only Item entries count, so Ctrl+C stays the editing item's Copy and is not matched here. Shift
// must match exactly and Alt must be absent. `key` must already be lower case, as parse folds the
// table's letters. For example, shift with 'c' gives "copy-password", and the first match in table
// order wins.
std::optional<std::string_view> menu_id_for_keys(bool shift, char key) {
  for (const auto& sub : kMenu) {
    for (const auto& e : sub.entries) {
      if (e.kind != K::Item || e.accelerator.empty()) continue;
      auto p = parse(e.accelerator);
      if (p && p->primary && !p->alt && p->shift == shift && p->key == key) return e.id;
    }
  }
  return std::nullopt;
}

bool is_page_menu_id(std::string_view id) {
  for (auto known : kPageIds)
    if (known == id) return true;
  return false;
}

// Ids that are neither "quit" nor page ids, the empty ids of editing items among them, fall
// through and do nothing.
void on_app_menu(App& app, std::string_view id) {
  if (id == "quit") {
    app.platform.window.request_exit(0);
    return;
  }
  if (is_page_menu_id(id)) emit_menu(app, id);
}

void on_tray_menu(App& app, std::string_view id) {
  // The tray's lock sends the page the same "lock" id as the File menu item, so the page handles
  // both alike; unknown tray ids are ignored.
  if (id == "tray-show") show_main_window(app);
  else if (id == "tray-lock") emit_menu(app, "lock");
  else if (id == "tray-quit") app.platform.window.request_exit(0);
}

void show_main_window(App& app) { app.platform.window.show_and_focus(); }

}  // namespace corvinhall
