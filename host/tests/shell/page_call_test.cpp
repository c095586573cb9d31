// The host's calls into the page, against a real web view. Under the address
// sanitizer with leak detection, a call that leaves its arguments behind fails.

#include "shell/gtk/page_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/page_view.h"

namespace corvinhall::gtkshell {
namespace {

using testing::PageView;
using testing::spin_until;

// What the page is handed is kept as it came: the page's function of the bridge takes
// every delivery, and the window's events are counted by name.
constexpr const char* kPage = R"(<script>
  window.got = [];
  window.delivered = [];
  window.__CORVINHALL_DELIVER__ = (kind, target, payload) => {
    if (kind === 'throw') throw new Error(payload);
    window.delivered.push([kind, target, payload]);
  };
  window.fired = [];
  for (const name of ['beforeprint', 'afterprint', "x'); throw 1; ('"])
    window.addEventListener(name, (event) => window.fired.push(event.type));
</script>)";

class PageCall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // The page's `name` once it holds `count` entries.
  nlohmann::json wait_for(const std::string& name, std::size_t count) {
    std::optional<std::string> got;
    bool held = spin_until([&] {
      got = page_.evaluate("window." + name + ".length === " + std::to_string(count) + " ? window." + name + " : null");
      return got && *got != "null";
    });
    return held ? nlohmann::json::parse(*got) : nlohmann::json();
  }

  PageView page_{kPage};
};

TEST_F(PageCall, ArgumentsArriveInOrderAndUnchanged) {
  ASSERT_TRUE(page_.loaded());
  const std::vector<std::string> texts = {
      "",
      "plain",
      R"(quote " backslash \ and a closing </script>)",
      "line\nbreak\ttab",
      "\xc3\xbc"
      "n"
      "\xc3\xaf"
      "c"
      "\xc3\xb6"
      "de \xe2\x9c\x93 \xf0\x9f\x94\x91",
      "${not} `a template` '; throw 1; '",
      std::string(1 << 20, 'x'),  // as large as a link message gets, several times over
  };
  nlohmann::json expected = nlohmann::json::array();
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "index", g_variant_new_int32(static_cast<gint32>(expected.size())));
      g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(texts[i].c_str()));
      call_page_function(page_.view(), "window.got.push([index, text]);", g_variant_builder_end(&args));
      expected.push_back({expected.size(), texts[i]});
    }
  }
  EXPECT_EQ(wait_for("got", expected.size()), expected);
}

TEST_F(PageCall, DeliveriesReachThePageAsTheHostSentThem) {
  ASSERT_TRUE(page_.loaded());
  struct Delivery {
    const char* kind;
    std::string target;
    std::string payload;
  };
  const std::vector<Delivery> deliveries = {
      {"event", "vault-locked", R"({"cause":"idle"})"},
      {"event", "", "null"},
      {"channel", "7", R"({"type":"accepted"})"},
      {"channel", "18446744073709551615", R"({"type":"closed"})"},
      {"channel", "3", R"({"text":"quote \" backslash \\ </script> ${x} \u2713"})"},
      // A link message as large as one read of the link makes, several times over.
      {"channel", "7", R"({"type":"data","bytes":")" + std::string(1 << 20, 'A') + "\"}"},
  };
  nlohmann::json expected = nlohmann::json::array();
  for (int round = 0; round < 10; ++round) {
    for (const auto& d : deliveries) {
      deliver_to_page(page_.view(), d.kind, d.target, d.payload);
      expected.push_back({d.kind, d.target, d.payload});
    }
  }
  EXPECT_EQ(wait_for("delivered", expected.size()), expected);
}

TEST_F(PageCall, EachDeliveryReportsOnceItsCallIsOver) {
  ASSERT_TRUE(page_.loaded());
  struct Case {
    const char* name;
    const char* kind;
    bool reload;  // the page goes before it ran them, as at a lock
    std::size_t kept;
  };
  for (const Case& c : {Case{"the page ran them", "channel", false, 20}, Case{"the page threw", "throw", false, 0},
                        Case{"the page went", "channel", true, 0}}) {
    page_.evaluate("window.delivered = []; 0");
    // Shared with the calls, which may outlive a failed case.
    auto reported = std::make_shared<std::vector<int>>();
    auto& done = *reported;
    for (int i = 0; i < 20; ++i)
      deliver_to_page(page_.view(), c.kind, "7", std::to_string(i), [reported, i] { reported->push_back(i); });
    EXPECT_TRUE(done.empty()) << c.name << ": reported before the page had them";
    if (c.reload) page_.reload();
    ASSERT_TRUE(spin_until([&] { return done.size() >= 20; })) << c.name << ": " << done.size() << " reported";
    std::vector<int> in_order(20);
    for (int i = 0; i < 20; ++i) in_order[i] = i;
    EXPECT_EQ(done, in_order) << c.name;
    if (!c.reload) EXPECT_EQ(page_.evaluate("window.delivered.length"), std::to_string(c.kept)) << c.name;
  }
}

TEST_F(PageCall, WindowEventsFireByNameOnly) {
  ASSERT_TRUE(page_.loaded());
  const std::vector<std::string> names = {"beforeprint", "afterprint", "x'); throw 1; ('"};
  nlohmann::json expected = nlohmann::json::array();
  for (int round = 0; round < 10; ++round) {
    for (const auto& name : names) {
      dispatch_window_event(page_.view(), name.c_str());
      expected.push_back(name);
    }
  }
  EXPECT_EQ(wait_for("fired", expected.size()), expected);
}

}  // namespace
}  // namespace corvinhall::gtkshell
