/*
 * Tests the asset table and resolver. A local packer writes tables in the binary layout the parser
 * reads, so tests can make good, truncated, mislabelled or corrupted tables. A fixture with seven
 * files checks fallbacks, percent-decoding, content types, and that only HTML gets a content
 * security policy built from the table's script hashes. A last test checks the table linked into
 * the program, recomputing each script's SHA-256 hash against the stored list.
 */
#include "core/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/digest.h"

namespace corvinhall {
namespace {

// Packs files the way the build's packer does, for tables made inside a test.
Bytes pack(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<std::string>& hashes,
           const std::vector<std::pair<std::string, std::vector<std::string>>>& pages, bool corrupt_first = false) {
  // The header goes into head and the compressed streams into data, appended after the whole
  // header, so each file's offset counts from the start of the data section.
  Bytes head, data;
  auto put = [&](const void* p, std::size_t n) {
    auto b = static_cast<const std::uint8_t*>(p);
    head.insert(head.end(), b, b + n);
  };
  // Integers are copied byte for byte in host order; string lengths are 16-bit.
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto str = [&](const std::string& s) {
    u16(static_cast<std::uint16_t>(s.size()));
    put(s.data(), s.size());
  };
  // Layout: 8-byte magic, counts of files, hashes and pages, then the file, hash and page sections
  // in that order.
  put("CVHASSET", 8);
  u32(static_cast<std::uint32_t>(files.size()));
  u32(static_cast<std::uint32_t>(hashes.size()));
  u32(static_cast<std::uint32_t>(pages.size()));
  bool first = true;
  for (const auto& [path, raw] : files) {
    // Sized to Brotli's worst case plus slack; n goes in as capacity and comes out as the
    // compressed length, at quality 5 and a 2^22 window.
    Bytes br(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    std::size_t n = br.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                          br.data());
    br.resize(n);
    // Flipping the first byte of the first stream keeps the table parsable but that file
    // unreadable.
    if (corrupt_first && first) br[0] ^= 0xff;
    first = false;
    str(path);
    // Each file entry: path, offset into data, compressed size, uncompressed size.
    u32(static_cast<std::uint32_t>(data.size()));
    u32(static_cast<std::uint32_t>(br.size()));
    u32(static_cast<std::uint32_t>(raw.size()));
    data.insert(data.end(), br.begin(), br.end());
  }
  for (const auto& h : hashes) str(h);
  // Each page entry: path, then a count and that many hashes.
  for (const auto& [page, list] : pages) {
    str(page);
    u32(static_cast<std::uint32_t>(list.size()));
    for (const auto& h : list) str(h);
  }
  head.insert(head.end(), data.begin(), data.end());
  return head;
}

class AssetResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files cover the shell page, a nested index, an extension-less page, .js, .mjs, .json and
    // a name with a space; the shell page lists no hashes.
    blob_ = pack({{"/index.html", "<html>shell</html>"},
                  {"/desktop/index.html", "<html>desktop</html>"},
                  {"/about.html", "<html>about</html>"},
                  {"/app.js", "console.log(1)"},
                  {"/pdfjs/load.mjs", "export {}"},
                  {"/data.json", "{}"},
                  {"/a b.png", "png"}},
                 {"'sha256-AAA='", "'sha256-BBB='"}, {{"/index.html", {}}});
    auto t = AssetTable::parse(blob_);
    ASSERT_TRUE(t) << t.error();
    table_ = std::move(*t);
  }
  Bytes blob_;
  AssetTable table_;
};

TEST_F(AssetResolver, PathRulesAndFallbacks) {
  struct Case {
    const char* request;
    const char* served;
  };
  // Unknown or malformed paths fall back to the shell page instead of failing, which is why every
  // case asserts a result first.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/desktop", "/desktop/index.html"},
      {"/desktop/", "/desktop/index.html"},
      {"/app.js", "/app.js"},
      {"/APP.JS", "/index.html"},  // letter case counts
      {"/pdfjs/cmaps/missing.bcmap", "/index.html"},
      {"/a%20b.png", "/a b.png"},
      {"/a%2", "/index.html"},  // malformed escape kept as it stands
      {"/%zz/x", "/index.html"},
      {"/%", "/index.html"},
      {"/%00", "/index.html"},
      {"//app.js", "/index.html"},  // only one leading "/" is removed
  };
  for (const auto& c : cases) {
    auto r = resolve_asset(table_, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
  }
}

TEST_F(AssetResolver, ContentTypesAndThePolicyOnlyOnHtml) {
  struct Case {
    const char* request;
    const char* type;
    bool csp;
  };
  const Case cases[] = {
      {"/", "text/html", true},
      {"/app.js", "text/javascript", false},
      {"/pdfjs/load.mjs", "text/javascript", false},
      {"/data.json", "application/json", false},
      {"/a%20b.png", "image/png", false},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset(table_, c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content_type, c.type) << c.request;
    EXPECT_EQ(r->csp.has_value(), c.csp) << c.request;
  }
  auto page = resolve_asset(table_, "/");
  EXPECT_EQ(std::string(page->body.begin(), page->body.end()), "<html>shell</html>");
  const std::string& csp = *page->csp;
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
  // Searching from style-src onward, any hash found would mean script hashes reached the style
  // policy.
  EXPECT_EQ(csp.find("sha256", csp.find("style-src")), std::string::npos) << "no hash after style-src: " << csp;
  // rfind at position 0 tests that the policy begins with default-src.
  EXPECT_EQ(csp.rfind("default-src 'self'", 0), 0u);
}

TEST(AssetTable, RefusesDamagedTables) {
  Bytes good = pack({{"/index.html", "x"}}, {}, {});
  EXPECT_TRUE(AssetTable::parse(good));
  // Cut after 10 bytes, inside the file count that follows the 8-byte magic.
  EXPECT_FALSE(AssetTable::parse(Bytes(good.begin(), good.begin() + 10)));
  Bytes bad_magic = good;
  bad_magic[0] = 'X';
  EXPECT_FALSE(AssetTable::parse(bad_magic));
  // Dropping the last byte leaves the final stream shorter than its recorded size.
  Bytes short_data(good.begin(), good.end() - 1);
  EXPECT_FALSE(AssetTable::parse(short_data));
}

TEST(AssetTable, ABrokenStreamIsNotServed) {
  Bytes blob = pack({{"/index.html", "hello hello hello"}}, {}, {}, /*corrupt_first=*/true);
  auto t = AssetTable::parse(blob);
  ASSERT_TRUE(t);
  // The broken stream passes parse and fails on read; resolving then fails too, with no fallback
  // served.
  EXPECT_FALSE(t->read("/index.html"));
  EXPECT_FALSE(resolve_asset(*t, "/"));
}

// The table linked into the program: the page shell is there, and every
// script's policy hash matches the bytes that are served.
TEST(EmbeddedAssets, ScriptHashesMatchTheUnpackedScripts) {
  auto t = AssetTable::parse(embedded_asset_blob());
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(t->find("/index.html"));
  EXPECT_TRUE(t->page_hashes("/index.html").empty()) << "the page shell has no inline script";
  std::vector<std::string> computed;
  for (const auto& path : t->paths()) {
    // Both .js and .mjs count as scripts.
    bool script = path.ends_with(".js") || path.ends_with(".mjs");
    if (!script) continue;
    auto body = t->read(path);
    ASSERT_TRUE(body) << path;
    computed.push_back("'sha256-" + base64_encode(sha256(*body)) + "'");
  }
  // Sorted before comparing, so script_hashes must come back in sorted order.
  std::sort(computed.begin(), computed.end());
  EXPECT_FALSE(computed.empty());
  EXPECT_EQ(computed, t->script_hashes());
  // 53 = 8 for "'sha256-" plus 44 base64 characters for 32 bytes plus the closing quote.
  for (const auto& h : t->script_hashes()) EXPECT_EQ(h.size(), 53u) << h;

  auto page = resolve_asset(*t, "/");
  ASSERT_TRUE(page);
  std::string html(page->body.begin(), page->body.end());
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  // Only the attribute-less tag an inline script would use is looked for; tags with attributes
  // pass.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace corvinhall
