#include "app/website.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/dispatcher.h"
#include "testhost/fake_platform.h"

namespace corvinhall {
namespace {

TEST(WebAddress, AcceptsOnlyPlainHttpAndHttpsHosts) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com/path?q=1#frag", true},
      {"  https://example.com/  ", true},
      {"\t\nhttps://example.com\r\n", true},
      {"\xE3\x80\x80https://example.com\xC2\xA0", true},  // ideographic and no-break space at the ends
      {"HTTPS://EXAMPLE.COM/A", true},
      {"HtTp://Example.Com", true},
      {"https://192.168.1.10:8443/", true},
      {"https://user:secret@example.com/", true},
      {"https://example.com:notaport/", true},
      {"https://example.com/a@b", true},
      {"https://a@b@example.com/", true},
      {"https://xn--bcher-kva.example/", true},
      {"https://example.com]/", true},
      {"https://exa mple.com", false},
      {"https://example.com/a b", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/a\nb", false},
      {"https://example.com/\xC2\xA0x", false},  // no-break space inside
      {"https://example.com/\x7F", false},
      {"https://example.com/\xC2\x85x", false},  // NEL, a control and white space
      {"https://example.com/\xC2\x9Fx", false},
      {std::string("https://example.com/\0x", 21), false},
      {"", false},
      {"   ", false},
      {"ftp://example.com", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:/example.com", false},
      {"example.com", false},
      {"//example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://#f", false},
      {"https://:443", false},
      {"https://user@", false},
      {"https://user@/path", false},
      {"https://exa_mple.com", false},
      {"https://exa%6Dple.com", false},
      {"https://exa~mple.com", false},
      {"https://b\xC3\xBC"
       "cher.example",
       false},
      {"https://[::1]/", false},
      {"https://[2001:db8::1]:443/", false},
      {"https://evil.example\\@good.example.com", false},
      {"https://good.example.com\\.evil.example/", false},
      {"https://example.com/a\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_web_url(c.url), c.ok) << '"' << c.url << '"';
}

class WebsiteCommands : public ::testing::Test {
 protected:
  WebsiteCommands()
      : fakes_(std::nullopt),
        context_(std::move(*generated_context(AssetTable{}))),
        app_{context_, states_, fakes_.platform, runtime_},
        dispatcher_(app_, registry()) {}

  static CommandRegistry registry() {
    CommandRegistry r;
    register_website_commands(r);
    return r;
  }

  Reply call(const std::string& name, std::variant<Json, Bytes> body, std::string window = "main") {
    CommandCall c{name, std::move(body), {}, std::move(window)};
    return dispatcher_.run(*find_command(name), c);
  }

  fakes::FakePlatform fakes_;
  AppStates states_;
  AppContext context_;
  TaskRuntime runtime_;
  App app_;
  Dispatcher dispatcher_;
};

TEST_F(WebsiteCommands, OpensTheTrimmedAddressAsWritten) {
  auto r = call("open_saved_website", Json{{"url", " \tHTTPS://Example.COM/Path?A=B \n"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::get<Json>(r.value), nullptr);
  ASSERT_EQ(fakes_.opener.opened.size(), 1u);
  EXPECT_EQ(fakes_.opener.opened[0], "HTTPS://Example.COM/Path?A=B");
}

TEST_F(WebsiteCommands, RefusesOtherAddressesWithoutOpeningThem) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://exa mple.com", "https://[::1]/"}) {
    auto r = call("open_saved_website", Json{{"url", url}});
    ASSERT_FALSE(r.ok) << url;
    EXPECT_EQ(std::get<Json>(r.value), std::string(kRefusedWebAddress)) << url;
  }
  EXPECT_TRUE(fakes_.opener.opened.empty());
}

TEST_F(WebsiteCommands, ArgumentErrorsComeBeforeTheBody) {
  struct Case {
    std::variant<Json, Bytes> body;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), "command open_saved_website missing required key url"},
      {Bytes{1, 2, 3}, "command open_saved_website expected a value for key url but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    auto r = call("open_saved_website", c.body);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(std::get<Json>(r.value), c.error);
  }
  auto typed = call("open_saved_website", Json{{"url", 5}});
  ASSERT_FALSE(typed.ok);
  EXPECT_TRUE(std::get<Json>(typed.value).is_string());
  EXPECT_TRUE(fakes_.opener.opened.empty());
}

TEST_F(WebsiteCommands, PrintsTheCallingWindowOnly) {
  auto r = call("print_page", Json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::get<Json>(r.value), nullptr);
  EXPECT_EQ(fakes_.window.prints, 1);

  auto outside = call("print_page", Json::object(), "");
  ASSERT_FALSE(outside.ok);
  EXPECT_EQ(std::get<Json>(outside.value), "current webview is not a WebviewWindow");
  EXPECT_EQ(fakes_.window.prints, 1);
}

TEST_F(WebsiteCommands, PlatformFailuresAnswerTheirOwnText) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"open_saved_website", Json{{"url", "https://example.com/"}}, "Failed to execute default application"},
      {"print_page", Json::object(), "window not found"},
  };
  fakes_.opener.error = cases[0].error;
  fakes_.window.print_error = cases[1].error;
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok) << c.command;
    EXPECT_EQ(std::get<Json>(r.value), c.error) << c.command;
  }
  EXPECT_TRUE(fakes_.opener.opened.empty());
  EXPECT_EQ(fakes_.window.prints, 0);
}

}  // namespace
}  // namespace corvinhall
