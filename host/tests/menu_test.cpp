/*
 * Tests the application and tray menus. It checks app_menu's submenus and entries in order, and
 * which item ids is_page_menu_id forwards to the page. It checks what on_app_menu and on_tray_menu
 * do for each id, whether that is emitting kMenuEvent, showing the window or exiting. It also
 * checks the key mapping in menu_id_for_keys and toolkit_accelerator's translation of accelerator
 * strings. Action cases each use a fresh Harness and read the fake window's counters and the
 * emitted events.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include <set>

#include "desktop_harness.h"

namespace corvinhall {
namespace {

using testing::Harness;

TEST(AppMenu, ItemsHaveTheirIdsLabelsAndAcceleratorsInOrder) {
  struct Row {
    std::string submenu, id, label, accel;
  };
  // "-" marks a separator; an editing item has no id and is listed by its mnemonic label.
  const std::vector<Row> expected = {
      {"File", "import", "Import from your phone backup\u2026", ""},
      {"File", "receive", "Receive from your phone\u2026", ""},
      {"File", "-", "", ""},
      {"File", "lock", "Lock", "CmdOrCtrl+L"},
      {"File", "print", "Print\u2026", "CmdOrCtrl+P"},
      {"File", "-", "", ""},
      {"File", "settings", "Settings\u2026", "CmdOrCtrl+,"},
      {"File", "-", "", ""},
      {"File", "quit", "Quit Corvinhall", "CmdOrCtrl+Q"},
      {"Edit", "", "_Undo", "CmdOrCtrl+Z"},
      {"Edit", "", "_Redo", "CmdOrCtrl+Shift+Z"},
      {"Edit", "-", "", ""},
      {"Edit", "", "Cu_t", "CmdOrCtrl+X"},
      {"Edit", "", "_Copy", "CmdOrCtrl+C"},
      {"Edit", "", "_Paste", "CmdOrCtrl+V"},
      {"Edit", "", "Select _All", "CmdOrCtrl+A"},
      {"Edit", "-", "", ""},
      {"Edit", "copy-username", "Copy username", ""},
      {"Edit", "copy-password", "Copy password", "CmdOrCtrl+Shift+C"},
      {"View", "search", "Search", "CmdOrCtrl+F"},
      {"View", "shortcuts", "Keyboard shortcuts", "CmdOrCtrl+/"},
      {"Help", "guides", "Guides", ""},
      {"Help", "guide-install", "Using Corvinhall on a computer", ""},
      {"Help", "guide-remove", "Remove Corvinhall from this computer", ""},
      {"Help", "guide-windows", "About the Windows protected your PC warning", ""},
      {"Help", "limits", "What Corvinhall can and can't do", ""},
      {"Help", "-", "", ""},
      {"Help", "updates", "Check for updates\u2026", ""},
  };
  std::vector<Row> actual;
  std::vector<std::string> tops;
  for (const auto& sub : app_menu()) {
    tops.emplace_back(sub.label);
    for (const auto& e : sub.entries) {
      // A separator carries no id, label or accelerator, so it is recorded as "-".
      if (e.kind == MenuEntry::Kind::Separator) actual.push_back({std::string(sub.label), "-", "", ""});
      else
        actual.push_back({std::string(sub.label), std::string(e.id), std::string(e.label), std::string(e.accelerator)});
    }
  }
  EXPECT_EQ(tops, (std::vector<std::string>{"File", "Edit", "View", "Help"}));
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].submenu, expected[i].submenu) << i;
    EXPECT_EQ(actual[i].id, expected[i].id) << i;
    EXPECT_EQ(actual[i].label, expected[i].label) << i;
    EXPECT_EQ(actual[i].accel, expected[i].accel) << i;
    EXPECT_EQ(actual[i].label.find("..."), std::string::npos) << "three full stops in " << actual[i].label;
  }
}

// Only Kind::Item entries are counted, and the editing entries are not among them. That is why
// exactly 16 ids are seen: six in File, two in Edit, two in View and six in Help.
TEST(AppMenu, EveryItemIdReachesThePageExceptQuitAndNothingElseDoes) {
  std::set<std::string> seen;
  for (const auto& sub : app_menu())
    for (const auto& e : sub.entries)
      if (e.kind == MenuEntry::Kind::Item) {
        EXPECT_TRUE(seen.insert(std::string(e.id)).second) << "duplicate id " << e.id;
        EXPECT_EQ(is_page_menu_id(e.id), e.id != "quit") << e.id;
      }
  EXPECT_EQ(seen.size(), 16u);
  // Strings near real ids, such as tray ids, a wrong case, a trailing space or an editing action,
  // are never forwarded.
  for (const char* other : {"", "quit", "tray-lock", "tray-show", "Lock", "lock ", "undo"})
    EXPECT_FALSE(is_page_menu_id(other)) << other;
}

// Each page id emits one kMenuEvent whose payload is the id, and nothing else. quit emits nothing
// and exits with code 0. An empty id, a tray id or a wrong-case id does nothing, and no case shows
// the window.
TEST(AppMenu, ChoosingAnItemActs) {
  struct Case {
    std::string id;
    std::vector<std::string> events;  // "desktop-menu" payloads
    std::optional<int> exit_code;
  };
  const Case cases[] = {
      {"lock", {"lock"}, {}},
      {"print", {"print"}, {}},
      {"import", {"import"}, {}},
      {"receive", {"receive"}, {}},
      {"settings", {"settings"}, {}},
      {"copy-username", {"copy-username"}, {}},
      {"copy-password", {"copy-password"}, {}},
      {"search", {"search"}, {}},
      {"shortcuts", {"shortcuts"}, {}},
      {"guides", {"guides"}, {}},
      {"guide-install", {"guide-install"}, {}},
      {"guide-remove", {"guide-remove"}, {}},
      {"guide-windows", {"guide-windows"}, {}},
      {"limits", {"limits"}, {}},
      {"updates", {"updates"}, {}},
      {"quit", {}, 0},
      {"", {}, {}},           // an editing item
      {"tray-lock", {}, {}},  // a tray id through the application menu
      {"LOCK", {}, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    on_app_menu(h.app, c.id);
    std::vector<std::string> got;
    for (const auto& p : h.emitted(kMenuEvent)) got.push_back(p.get<std::string>());
    EXPECT_EQ(got, c.events) << c.id;
    // Comparing the total event count ensures nothing else is sent alongside the menu event.
    EXPECT_EQ(h.fakes.events.all().size(), c.events.size()) << c.id;
    EXPECT_EQ(h.fakes.window.exit_code, c.exit_code) << c.id;
    EXPECT_EQ(h.fakes.window.shows, 0) << c.id;
  }
}

// tray-show shows the window, tray-lock sends the same "lock" payload as the app menu, and
// tray-quit exits with code 0. App-menu ids and the empty id do nothing here.
TEST(TrayMenu, ItemsAndWhatTheyDo) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& t : tray_menu()) items.emplace_back(t.id, t.label);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"tray-show", "Show Corvinhall"}, {"tray-lock", "Lock now"}, {"tray-quit", "Quit"}}));
  EXPECT_EQ(kTrayId, "main");
  EXPECT_EQ(kTrayTooltip, "Corvinhall");

  struct Case {
    std::string id;
    std::vector<std::string> events;
    int shows;
    std::optional<int> exit_code;
  };
  const Case cases[] = {
      {"tray-show", {}, 1, {}}, {"tray-lock", {"lock"}, 0, {}},
      {"tray-quit", {}, 0, 0},  {"lock", {}, 0, {}},
      {"quit", {}, 0, {}},      {"", {}, 0, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    on_tray_menu(h.app, c.id);
    std::vector<std::string> got;
    for (const auto& p : h.emitted(kMenuEvent)) got.push_back(p.get<std::string>());
    EXPECT_EQ(got, c.events) << c.id;
    EXPECT_EQ(h.fakes.window.shows, c.shows) << c.id;
    EXPECT_EQ(h.fakes.window.exit_code, c.exit_code) << c.id;
  }
}

// Only items that have an accelerator map from keys. Plain c is left to the editing Copy, and
// Shift+l or keys with no item give nullopt.
TEST(AppMenu, KeyCombinationsChooseTheirItems) {
  struct Case {
    bool shift;
    char key;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {false, 'l', "lock"},
      {false, 'p', "print"},
      {false, ',', "settings"},
      {false, 'q', "quit"},
      {false, 'f', "search"},
      {false, '/', "shortcuts"},
      {true, 'c', "copy-password"},
      {false, 'c', std::nullopt},  // plain Ctrl+C is the editing Copy, not an item of
                                   // ours
      {true, 'l', std::nullopt},
      {false, 'u', std::nullopt},
      {false, 'i', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_id_for_keys(c.shift, c.key), c.id) << c.shift << c.key;
}

// CmdOrCtrl becomes <Primary> and Shift becomes <Shift>, with the key in lowercase and punctuation
// given by name (comma, slash). An empty string, a missing key, an unknown modifier or a
// multi-character key such as F5 gives nullopt.
TEST(AppMenu, AcceleratorsInTheToolkitNotation) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"CmdOrCtrl+L", "<Primary>l"},
      {"CmdOrCtrl+Shift+C", "<Primary><Shift>c"},
      {"CmdOrCtrl+,", "<Primary>comma"},
      {"CmdOrCtrl+/", "<Primary>slash"},
      {"CmdOrCtrl+Shift+Z", "<Primary><Shift>z"},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+L", std::nullopt},
      {"CmdOrCtrl+F5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit_accelerator(c.in), c.out) << c.in;
  // Every accelerator of the menu can be spelled for the toolkit.
  for (const auto& sub : app_menu())
    for (const auto& e : sub.entries)
      if (!e.accelerator.empty()) EXPECT_TRUE(toolkit_accelerator(e.accelerator)) << e.accelerator;
}

}  // namespace
}  // namespace corvinhall
