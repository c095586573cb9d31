// The host's calls into the page, against a real web view. Under the address
// sanitizer with leak detection, a call that leaves its arguments behind fails.

#include "shell/gtk/page_call.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/page_view.h"

namespace corvinhall::gtkshell {
namespace {

using testing::PageView;
using testing::spin_until;

class PageCall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
  PageView page_{"<script>window.got = [];</script>"};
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
  std::optional<std::string> got;
  ASSERT_TRUE(spin_until([&] {
    got = page_.evaluate("window.got.length === " + std::to_string(expected.size()) + " ? window.got : null");
    return got && *got != "null";
  }));
  EXPECT_EQ(nlohmann::json::parse(*got), expected);
}

}  // namespace
}  // namespace corvinhall::gtkshell
