/*
 * Tests which URLs the app's web view may load. Only the corvinhall scheme on host localhost, with
 * an optional valid port, counts as the app's own origin, and every http or https form of the
 * asset pseudo-host is refused. A second test pins how parse_url_origin normalises the parts that
 * check relies on: lowercased schemes, userinfo dropped, lowercased hosts and default ports
 * removed for https, and hosts kept as written for other schemes.
 */
#include "app/navigation.h"

#include <gtest/gtest.h>

namespace corvinhall {
namespace {

// Unparseable strings such as the empty one or a bare path are expected to give false, as are
// ports above 65535.
TEST(Navigation, AllowsExactlyTheServedOrigins) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // The custom scheme on localhost, any port, any path.
      {"corvinhall://localhost/index.html", true},
      {"corvinhall://localhost/", true},
      {"corvinhall://localhost:8123/desktop?x=1#top", true},
      {"corvinhall://localhost", true},
      {"CORVINHALL://localhost/index.html", true},  // schemes are case-insensitive
      {"corvinhall://example.com/index.html", false},
      {"corvinhall://localhost.example.com/", false},
      {"corvinhall://user@evil.example/", false},
      {"corvinhall:///index.html", false},  // no host
      {"corvinhall:index.html", false},
      // The asset scheme's pseudo-host over http or https is not served here:
      // it would reach whatever listens on this computer.
      {"http://corvinhall.localhost/index.html", false},
      {"https://corvinhall.localhost/index.html", false},
      {"http://CORVINHALL.LOCALHOST/", false},
      {"http://corvinhall.localhost:80/index.html", false},
      {"https://corvinhall.localhost:443/", false},
      {"http://corvinhall.localhost:8080/index.html", false},
      {"http://corvinhall.localhost:/", false},
      {"http://evil.example@corvinhall.localhost/", false},
      {"http://localhost/index.html", false},
      {"https://localhost/", false},
      {"http://corvinhall.localhost:x/", false},
      {"http://corvinhall.localhost:99999/", false},
      {"corvinhall://evil.example@localhost/", true},  // the host is after the last "@"
      {"corvinhall://localhost@evil.example/", false},
      {"corvinhall://localhost.evil.example/", false},
      {"corvinhall://localhost:99999/", false},  // not a port
      // Everything else.
      {"https://example.com/", false},
      {"http://127.0.0.1:9/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"blob:corvinhall://localhost/0a1b", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"http://[::1]/", false},
      {"", false},
      {"index.html", false},
      {"://localhost/", false},
  };
  // The URL is streamed so a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.url), c.allowed) << c.url;
}

TEST(Navigation, NormalisesSchemeHostAndDefaultPort) {
  // Userinfo "User:Pw" is dropped, the scheme and the https host are lowercased, and the default
  // port 443 becomes no port.
  auto a = parse_url_origin("HTTPS://User:Pw@Corvinhall.LocalHost:443/p?q#f");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "corvinhall.localhost");
  EXPECT_FALSE(a->port);

  auto b = parse_url_origin("Corvinhall://LocalHost:8/x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->scheme, "corvinhall");
  EXPECT_EQ(b->host, "LocalHost");  // other schemes keep the host as written
  EXPECT_EQ(b->port, 8);
  // Because the host keeps its case, "LocalHost" does not equal "localhost", and the origin is
  // refused even with the app's scheme.
  EXPECT_FALSE(is_app_origin(*b));

  auto v6 = parse_url_origin("http://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 8080);

  // An unclosed IPv6 bracket and a scheme that starts with a digit both fail to parse.
  EXPECT_FALSE(parse_url_origin("http://[::1/"));
  EXPECT_FALSE(parse_url_origin("1http://x/"));
}

}  // namespace
}  // namespace corvinhall
