// How window "main" swaps its views, against real web views: a new view shows
// only once its screen has reached the window, takes no input before; at a lock
// the window is covered at once, a picture the engine draws of the old page as it
// stands comes on the cover, and the old view ends as soon as it is in; a page
// that does not come is started again, and a shown page whose process dies is
// reported.

#include "shell/gtk/view_stack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/page_view.h"

namespace corvinhall::gtkshell {
namespace {

using testing::evaluate_json;
using testing::spin_until;

constexpr const char* kScreen = "data:text/html,<body%20style='background:%23fff'><h1>A%20screen</h1></body>";
constexpr const char* kBlank = "data:text/html,<body%20style='background:%23fff'></body>";
constexpr const char* kRed = "data:text/html,<body%20style='background:%23f00'><h1>A%20screen</h1></body>";

// The colour at (x, y) of what `widget` draws, as 0xRRGGBB; none when it cannot draw.
std::optional<std::uint32_t> colour_at(GtkWidget* widget, int x, int y) {
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  if (!gtk_widget_get_realized(widget) || x >= width || y >= height) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4,
              sizeof pixel);
  cairo_surface_destroy(surface);
  return pixel & 0xffffff;
}

// The web processes this test process has started, running or not yet reaped.
std::set<pid_t> web_processes() {
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && name.rfind("WebKitWebProces", 0) == 0 && state != 'Z')
      out.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return out;
}

class ViewStackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void make(const char* uri, guint hang_ms = ViewStack::kHangMs, guint picture_ms = ViewStack::kPictureMs) {
    ViewStack::Hooks hooks{
        [this]() -> WebKitWebView* {
          if (unmade_ > 0) {
            --unmade_;
            return nullptr;
          }
          if (stack_ && stack_->telling()) told_ = true;
          // Drawn without compositing, as the program's views are. Each page may say
          // "asked" (a lock asked for), as the program's page asks for a fresh one.
          WebKitUserContentManager* content = webkit_user_content_manager_new();
          webkit_user_content_manager_register_script_message_handler(content, "asked");
          g_signal_connect(content, "script-message-received::asked",
                           G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
                             auto* self = static_cast<ViewStackTest*>(p);
                             if (self->on_asked_) self->on_asked_();
                           }),
                           this);
          auto* view = testing::new_web_view(content);
          g_object_unref(content);
          webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                           WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
          g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                             auto* self = static_cast<ViewStackTest*>(p);
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             ++self->loads_;
                             self->last_loaded_ = v;
                           }),
                           this);
          return view;
        },
        [this] { ++lost_; }};
    stack_ = std::make_unique<ViewStack>(std::move(hooks), uri, hang_ms, picture_ms);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), stack_->widget());
  }

  void TearDown() override {
    if (stack_) stack_->close();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    stack_.reset();
  }

  // Starts the stack and shows the window; answers the first view once its page is in.
  WebKitWebView* started() {
    WebKitWebView* view = stack_->start();
    gtk_widget_show_all(window_);
    EXPECT_TRUE(spin_until([&] { return loads_ >= 1; }));
    return view;
  }

  // Runs the main loop for `frames` of the window's frames.
  void frames(int count) {
    int seen = 0;
    guint id = gtk_widget_add_tick_callback(
        window_,
        +[](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
          ++*static_cast<int*>(p);
          return G_SOURCE_CONTINUE;
        },
        &seen, nullptr);
    spin_until([&] { return seen >= count; });
    gtk_widget_remove_tick_callback(window_, id);
  }

  // Waits until the newest view's page is in.
  bool newest_loaded() {
    return spin_until([&] { return stack_->main_view() != nullptr && last_loaded_ == stack_->main_view(); });
  }

  // Whether `view` has been destroyed, once asked at its start.
  static std::shared_ptr<bool> watch_destroy(WebKitWebView* view) {
    auto gone = std::make_shared<bool>(false);
    g_signal_connect_data(
        view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) { **static_cast<std::shared_ptr<bool>*>(p) = true; }),
        new std::shared_ptr<bool>(gone), [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(p); },
        GConnectFlags(0));
    return gone;
  }

  // Tells the newest view, each time one is in, that its page has drawn, until one shows: under load a
  // short wait may start the page again meanwhile.
  bool newest_shows() {
    return spin_until([&] {
      if (stack_->main_view() != nullptr && last_loaded_ == stack_->main_view())
        stack_->page_drawn(stack_->main_view());
      return stack_->main_shown();
    });
  }

  // Starts the stack and shows its first page.
  WebKitWebView* shown_page() {
    WebKitWebView* view = started();
    stack_->page_drawn(view);
    EXPECT_TRUE(spin_until([&] { return stack_->main_shown(); }));
    return view;
  }

  bool shows(WebKitWebView* view) const {
    return stack_->main_view() == view && stack_->main_shown() && !stack_->covered() &&
           gtk_widget_is_sensitive(GTK_WIDGET(view));
  }

  std::unique_ptr<ViewStack> stack_;
  GtkWidget* window_ = nullptr;
  int loads_ = 0;
  WebKitWebView* last_loaded_ = nullptr;
  int lost_ = 0;
  int unmade_ = 0;     // how many of the next views cannot be made
  bool told_ = false;  // the cover said that no page came, before a view was made
  std::function<void()> on_asked_;
};

TEST_F(ViewStackTest, ANewViewIsUnseenAndTakesNoInputUntilItsScreenIsIn) {
  make(kScreen);
  WebKitWebView* view = started();
  frames(3);
  EXPECT_TRUE(stack_->covered());
  EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(view)));
  EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(window_)), GTK_WIDGET(view));
  EXPECT_FALSE(stack_->main_shown()) << "a loaded page is not yet a drawn one";

  stack_->page_drawn(view);
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  EXPECT_TRUE(shows(view));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), GTK_WIDGET(view));
}

TEST_F(ViewStackTest, APageSayingItDrewIsShownOnlyOnceItsScreenHasReachedTheWindow) {
  make(kBlank);
  WebKitWebView* view = started();
  stack_->page_drawn(view);
  frames(10);
  EXPECT_FALSE(stack_->main_shown()) << "a view that draws nothing yet was shown";
  EXPECT_TRUE(stack_->covered());

  ASSERT_TRUE(evaluate_json(view, "document.body.textContent = 'A screen'; true"));
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  EXPECT_TRUE(shows(view));
}

TEST_F(ViewStackTest, ALockCoversAtOnceAndTheOldViewEndsOnceItsPictureIsInWithoutWaitingForTheNewPage) {
  make(kScreen);
  WebKitWebView* old = shown_page();
  frames(2);
  EXPECT_FALSE(stack_->has_picture());

  auto gone = watch_destroy(old);
  stack_->replace();
  EXPECT_TRUE(stack_->covered()) << "the old view's frames stay in sight";
  EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(old))) << "the old page takes input while it is pictured";
  WebKitWebView* fresh = stack_->main_view();
  EXPECT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  // The new page is never told it has drawn here: the old view must not wait for it.
  ASSERT_TRUE(spin_until([&] { return *gone; })) << "the old view outlived the lock";
  EXPECT_EQ(stack_->views().size(), 1u);
  EXPECT_TRUE(stack_->has_picture()) << "nothing stands in for the old screen";
  EXPECT_TRUE(stack_->covered());
  EXPECT_FALSE(stack_->main_shown());
  EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(fresh)));
  EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(window_)), GTK_WIDGET(fresh));

  ASSERT_TRUE(newest_loaded());
  stack_->page_drawn(fresh);
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  EXPECT_TRUE(shows(fresh));
  EXPECT_FALSE(stack_->has_picture());
  EXPECT_EQ(stack_->made(), 2);
}

TEST_F(ViewStackTest, ThePictureIsOfThePageAsItStandsWhenTheLockIsAskedNeverAFrameHeldBefore) {
  // The page turns black and asks for the lock in one task, then keeps its process busy, so that its
  // black frame cannot reach the window before the lock: what the window holds then is the white one.
  make(kScreen, ViewStack::kHangMs, 60000);
  WebKitWebView* old = shown_page();
  frames(2);
  std::optional<std::uint32_t> held;
  on_asked_ = [&] {
    held = colour_at(GTK_WIDGET(old), 5, 5);
    stack_->replace();
  };
  // Its answer may never come: the view may go before the script ends.
  evaluate_json(old,
                "document.body.style.background = '#000';"
                "window.webkit.messageHandlers.asked.postMessage(1);"
                "for (const end = Date.now() + 1500; Date.now() < end;) {}"
                "true");
  ASSERT_TRUE(spin_until([&] { return held.has_value(); }));
  ASSERT_EQ(held, 0xffffffu) << "the window had the new frame already: the lock came too late to show the fault";
  ASSERT_TRUE(spin_until([&] { return !stack_->picturing(); }));
  ASSERT_TRUE(stack_->has_picture());
  EXPECT_TRUE(stack_->covered());
  EXPECT_EQ(colour_at(stack_->widget(), 5, 5), 0x000000u) << "the picture is a frame the window held before the lock";
  EXPECT_EQ(colour_at(stack_->widget(), 390, 290), 0x000000u);
}

TEST_F(ViewStackTest, TwoLocksBeforeTheFirstNewPageShowsKeepTheFirstPicture) {
  make(kScreen);
  shown_page();
  stack_->replace();
  stack_->replace();
  ASSERT_TRUE(spin_until([&] { return !stack_->picturing(); }));
  EXPECT_TRUE(stack_->has_picture());
  EXPECT_EQ(stack_->views().size(), 1u);
  EXPECT_EQ(stack_->made(), 3);
  ASSERT_TRUE(newest_loaded());
  stack_->page_drawn(stack_->main_view());
  EXPECT_TRUE(spin_until([&] { return stack_->main_shown(); }));
}

TEST_F(ViewStackTest, AWindowGrownDuringASwapShowsItsBackgroundBesideThePictureNeverTheNewView) {
  make(kRed);
  shown_page();
  stack_->replace();
  ASSERT_TRUE(spin_until([&] { return !stack_->picturing() && stack_->has_picture(); }));
  ASSERT_TRUE(newest_loaded());
  gtk_window_resize(GTK_WINDOW(window_), 600, 450);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_width(stack_->widget()) >= 600; }));
  frames(3);
  EXPECT_EQ(colour_at(stack_->widget(), 5, 5), 0xff0000u) << "the picture is not on the cover";
  auto beside = colour_at(stack_->widget(), 550, 420);
  ASSERT_TRUE(beside);
  EXPECT_NE(*beside, 0xff0000u) << "the unshown new view shows beside the picture";
}

TEST_F(ViewStackTest, ASessionLockVeilsTheShownPageAtOnceWithNoPictureUntilItSaysItStays) {
  make(kScreen);
  WebKitWebView* view = shown_page();
  stack_->veil();
  EXPECT_TRUE(stack_->covered());
  EXPECT_FALSE(stack_->has_picture());
  EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(view)));
  frames(3);
  EXPECT_TRUE(stack_->covered()) << "the veil lifted by itself";
  // A locked page stays and says so: it shows again.
  stack_->page_drawn(view);
  ASSERT_TRUE(spin_until([&] { return !stack_->covered(); }));
  EXPECT_TRUE(shows(view));

  // An unlocked one goes to a fresh page instead: no picture of it, and the veil stays until the
  // fresh page shows.
  stack_->veil();
  stack_->replace();
  EXPECT_FALSE(stack_->picturing()) << "a veiled page is pictured";
  EXPECT_FALSE(stack_->has_picture());
  ASSERT_TRUE(newest_loaded());
  EXPECT_TRUE(stack_->covered());
  stack_->page_drawn(stack_->main_view());
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  EXPECT_TRUE(shows(stack_->main_view()));
}

TEST_F(ViewStackTest, AViewThatCannotBeMadeAtALockIsTriedAgainUnderTheCoverUntilOneIs) {
  // The tries come quickly here: the waits between them are bounded by the hang's wait (which, under
  // load, may start a page again and so count a try more).
  for (int unmade : {1, 2, 3}) {
    SCOPED_TRACE(unmade);
    make(kScreen, 300);
    stack_->start();
    gtk_widget_show_all(window_);
    ASSERT_TRUE(newest_shows());
    unmade_ = unmade;
    stack_->replace();
    EXPECT_TRUE(stack_->covered()) << "the window shows no page and no cover";
    EXPECT_TRUE(newest_shows()) << "no page came back";
    EXPECT_EQ(unmade_, 0);
    if (unmade >= ViewStack::kTriesBeforeTelling) EXPECT_TRUE(told_) << "the cover never said no page came";
    EXPECT_FALSE(stack_->telling());
    TearDown();
    told_ = false;
    window_ = nullptr;
  }
}

TEST_F(ViewStackTest, AfterThreeTriesTheCoverSaysSoInALine) {
  make(kScreen, 300);
  stack_->start();
  gtk_widget_show_all(window_);
  ASSERT_TRUE(newest_shows());
  unmade_ = 1000;
  stack_->replace();
  ASSERT_TRUE(spin_until([&] { return stack_->telling(); }));
  frames(2);
  // One flat colour is a cover that says nothing.
  int width = gtk_widget_get_allocated_width(stack_->widget());
  int height = gtk_widget_get_allocated_height(stack_->widget());
  std::set<std::uint32_t> colours;
  for (int x = 0; x < width; x += 2) colours.insert(colour_at(stack_->widget(), x, height / 2).value_or(0));
  EXPECT_GT(colours.size(), 1u) << "the cover says nothing";
  unmade_ = 0;
  EXPECT_TRUE(newest_shows());
  EXPECT_FALSE(stack_->telling());
}

TEST_F(ViewStackTest, ANewPageThatNeverDrawsIsStartedAgainInAnotherView) {
  make(kScreen, 100);
  WebKitWebView* first = stack_->start();
  auto gone = watch_destroy(first);
  gtk_widget_show_all(window_);
  ASSERT_TRUE(spin_until([&] { return stack_->made() >= 2; }));
  EXPECT_TRUE(*gone) << "the hung view stays";
  EXPECT_EQ(stack_->views().size(), 1u);
  EXPECT_EQ(lost_, 0);
  // Under load the short wait may start the page again meanwhile: whichever view is newest is told.
  EXPECT_TRUE(spin_until([&] {
    if (stack_->main_view() != nullptr && last_loaded_ == stack_->main_view()) stack_->page_drawn(stack_->main_view());
    return stack_->main_shown();
  }));
}

TEST_F(ViewStackTest, APageThatCannotLoadIsStartedAgain) {
  make("corvinhall-nothing-here://localhost/");
  stack_->start();
  gtk_widget_show_all(window_);
  ASSERT_TRUE(spin_until([&] { return stack_->made() >= 3; }));
  EXPECT_FALSE(stack_->main_shown()) << "a failed load shows nothing";
  EXPECT_EQ(stack_->views().size(), 1u);
  EXPECT_EQ(lost_, 0);
}

class ViewProcessDeath : public ViewStackTest {
 protected:
  // The web process that started for the newest view, once it is in; 0 when none or more than one did.
  pid_t newest_process(const std::set<pid_t>& before) {
    std::set<pid_t> now;
    spin_until([&] {
      now = web_processes();
      for (pid_t p : before) now.erase(p);
      return !now.empty();
    });
    return now.size() == 1 ? *now.begin() : 0;
  }
  void kill_newest(const std::set<pid_t>& before) {
    pid_t pid = newest_process(before);
    ASSERT_NE(pid, 0);
    ::kill(pid, SIGKILL);
  }
};

TEST_F(ViewProcessDeath, OfANewPageStartsItAgainWithoutALock) {
  make(kScreen);
  auto before = web_processes();
  started();
  kill_newest(before);
  ASSERT_TRUE(spin_until([&] { return stack_->made() >= 2; }));
  EXPECT_EQ(lost_, 0);
  ASSERT_TRUE(newest_loaded());
  stack_->page_drawn(stack_->main_view());
  EXPECT_TRUE(spin_until([&] { return stack_->main_shown(); }));
}

TEST_F(ViewProcessDeath, OfTheShownPageHidesItAndReportsItOnce) {
  make(kScreen);
  auto before = web_processes();
  WebKitWebView* view = started();
  stack_->page_drawn(view);
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  kill_newest(before);
  ASSERT_TRUE(spin_until([&] { return lost_ == 1; }));
  EXPECT_TRUE(stack_->covered()) << "the dead page still shows";
  EXPECT_FALSE(stack_->has_picture()) << "a dead page leaves no picture";
  EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(view)));
  EXPECT_EQ(stack_->made(), 1) << "only the lock brings the page back";

  stack_->replace();
  EXPECT_FALSE(stack_->has_picture()) << "a dead page leaves no picture";
  ASSERT_TRUE(newest_loaded());
  stack_->page_drawn(stack_->main_view());
  EXPECT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  EXPECT_EQ(lost_, 1);
}

TEST_F(ViewProcessDeath, OfTheShownPageAfterALockReplacedItIsNotReported) {
  make(kScreen);
  auto before = web_processes();
  WebKitWebView* view = shown_page();
  // The lock's replace is queued before the report can run, as a lock the dying page had asked for is.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     g_idle_add_full(
                         G_PRIORITY_HIGH,
                         +[](gpointer q) -> gboolean {
                           static_cast<ViewStack*>(q)->replace();
                           return G_SOURCE_REMOVE;
                         },
                         p, nullptr);
                   }),
                   stack_.get());
  kill_newest(before);
  ASSERT_TRUE(spin_until([&] { return stack_->made() >= 2; }));
  ASSERT_TRUE(newest_shows());
  frames(3);
  EXPECT_EQ(lost_, 0) << "a page already replaced was reported dead, and a second lock would follow";
  EXPECT_EQ(stack_->made(), 2);
}

TEST_F(ViewProcessDeath, AHungNewPageEndsWithItsView) {
  make(kScreen);
  auto before = web_processes();
  started();
  pid_t pid = newest_process(before);
  ASSERT_NE(pid, 0);
  ::kill(pid, SIGSTOP);
  // Should the check below fail, the held process must not outlive the test.
  std::shared_ptr<void> reap(nullptr, [pid](void*) { ::kill(pid, SIGKILL); });
  stack_->replace();
  ASSERT_TRUE(newest_shows());
  EXPECT_FALSE(web_processes().contains(pid)) << "the hung page's process outlived its view";
}

}  // namespace
}  // namespace corvinhall::gtkshell
