// Every command answers malformed input with a value or an error of its
// documented form, and never crashes or hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/app.h"
#include "phone/link.h"
#include "test_support.h"
#include "wiring/exit_handler.h"

namespace corvinhall {
namespace {

// An error is a text, or a {"code", "message"} record of texts.
bool documented_error_form(const Json& e) {
  if (e.is_string()) return true;
  return e.is_object() && e.size() == 2 && e.contains("code") && e["code"].is_string() && e.contains("message") &&
         e["message"].is_string();
}

std::vector<std::variant<Json, Bytes>> malformed_bodies() {
  const char* keys[] = {"sql",  "params", "action", "snapshotFor", "offset", "length", "name",
                        "text", "url",    "cause",  "outcome",     "token",  "path",   "onEvent"};
  const Json wrong[] = {nullptr,
                        true,
                        -1,
                        1.5,
                        18446744073709551615ull,
                        "",
                        std::string(70000, 'x'),
                        Json::array({Json::object({{"a", Json::array({1})}})}),
                        Json::object({{"stagedFile", 7}}),
                        "../../etc/passwd",
                        std::string("a\0b", 3),
                        "\xff\xfe"};
  std::vector<std::variant<Json, Bytes>> bodies = {Json::object(), Json::array({1, 2}), Json("text"), Json(nullptr),
                                                   Bytes{},        Bytes{0, 1, 2, 0xff}};
  for (const Json& w : wrong) {
    Json all = Json::object();
    for (const char* k : keys) all[k] = w;
    bodies.emplace_back(all);
  }
  return bodies;
}

TEST(BadInput, EveryCommandAnswersInItsDocumentedForm) {
  test::TempDir dir;
  test::TestApp t(dir.path());
  const auto bodies = malformed_bodies();
  std::size_t texts = 0, records = 0;
  for (const auto& command : config::kCommands) {
    if (command.name == "update_install") continue;  // ends the process once it succeeds; covered by its own tests
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      std::promise<Reply> promise;
      auto answer = promise.get_future();
      CommandCall call{std::string(command.name), bodies[b], {{"qz-name", "../x"}, {"qz-append", "maybe"}}, "main"};
      ASSERT_TRUE(t.dispatcher.invoke(std::move(call), [&](Reply r) { promise.set_value(std::move(r)); }));
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
          << command.name << " body " << b << " did not answer";
      Reply r = answer.get();
      if (!r.ok) {
        ASSERT_TRUE(std::holds_alternative<Json>(r.value)) << command.name;
        const Json& e = std::get<Json>(r.value);
        EXPECT_TRUE(documented_error_form(e)) << command.name << " body " << b << ": " << e.dump();
        ++(e.is_string() ? texts : records);
      }
    }
  }
  // Both error forms were met, so the sweep reached command bodies, not only the argument reader.
  EXPECT_GT(texts, 0u);
  EXPECT_GT(records, 0u);
  // Leave nothing running behind the test.
  phone::close_link(t.states.link);
  on_exit(t.app);
}

}  // namespace
}  // namespace corvinhall
