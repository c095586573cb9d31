// How window "main" swaps its views, against real web views: a new view shows
// only once its screen has reached the window, takes no input before, and the
// old view ends at once, a picture of it standing in; a page that does not come
// is started again, and a shown page whose process dies is reported.

#include "shell/gtk/view_stack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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

  void make(const char* uri, guint hang_ms = ViewStack::kHangMs) {
    ViewStack::Hooks hooks{[this] {
                             // Drawn without compositing, as the program's views are.
                             auto* view = testing::new_web_view(nullptr);
                             webkit_settings_set_hardware_acceleration_policy(
                                 webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
                             g_signal_connect(view, "load-changed",
                                              G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer p) {
                                                auto* self = static_cast<ViewStackTest*>(p);
                                                if (e != WEBKIT_LOAD_FINISHED) return;
                                                ++self->loads_;
                                                self->last_loaded_ = v;
                                              }),
                                              this);
                             return view;
                           },
                           [this] { ++lost_; }};
    stack_ = std::make_unique<ViewStack>(std::move(hooks), uri, hang_ms);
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

  bool shows(WebKitWebView* view) const {
    return stack_->main_view() == view && stack_->main_shown() && !stack_->covered() &&
           gtk_widget_is_sensitive(GTK_WIDGET(view));
  }

  std::unique_ptr<ViewStack> stack_;
  GtkWidget* window_ = nullptr;
  int loads_ = 0;
  WebKitWebView* last_loaded_ = nullptr;
  int lost_ = 0;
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

TEST_F(ViewStackTest, AReplacedViewEndsAtOnceAndItsPictureStandsInUntilTheNewScreenShows) {
  make(kScreen);
  WebKitWebView* old = started();
  stack_->page_drawn(old);
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  frames(2);
  EXPECT_FALSE(stack_->has_picture());

  auto gone = watch_destroy(old);
  stack_->replace();
  EXPECT_TRUE(*gone) << "the old view outlived the lock";
  ASSERT_EQ(stack_->views().size(), 1u);
  WebKitWebView* fresh = stack_->main_view();
  EXPECT_NE(fresh, nullptr);
  EXPECT_TRUE(stack_->has_picture()) << "nothing stands in for the old screen";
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

TEST_F(ViewStackTest, TwoLocksBeforeTheFirstNewPageShowsKeepTheFirstPicture) {
  make(kScreen);
  WebKitWebView* old = started();
  stack_->page_drawn(old);
  ASSERT_TRUE(spin_until([&] { return stack_->main_shown(); }));
  stack_->replace();
  stack_->replace();
  EXPECT_TRUE(stack_->has_picture());
  EXPECT_EQ(stack_->views().size(), 1u);
  EXPECT_EQ(stack_->made(), 3);
  ASSERT_TRUE(newest_loaded());
  stack_->page_drawn(stack_->main_view());
  EXPECT_TRUE(spin_until([&] { return stack_->main_shown(); }));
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
  // Kills the web process that started for the newest view, once it is in.
  void kill_newest(const std::set<pid_t>& before) {
    std::set<pid_t> now;
    ASSERT_TRUE(spin_until([&] {
      now = web_processes();
      for (pid_t p : before) now.erase(p);
      return !now.empty();
    }));
    ASSERT_EQ(now.size(), 1u);
    ::kill(*now.begin(), SIGKILL);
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

}  // namespace
}  // namespace corvinhall::gtkshell
