// The minisign check against signatures made by the minisign tool with
// throw-away keys, and altered copies of them.

#include "app/minisign.h"

#include <gtest/gtest.h>

#include <optional>

#include "release_fixtures.h"

namespace corvinhall::updates {
namespace {

using testing::MinisignKey;

// Splits on '\n' with getline, so a trailing newline adds no empty last line and any '\r' stays on
// its line; signature files come out as four lines and key files as two.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Every line, the last included, is followed by eol, so lines_of and join_lines round-trip text
// that ends in a newline; an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// The verifier is handed key and signature files as Base64 of their whole text, so every fixture
// passes through here.
std::string b64(const std::string& s) { return base64_encode(as_bytes(s)); }

// Replaces the bytes [at, at + with.size()) of the Base64 line `index`.
std::string patch_line(const std::string& sig_text, std::size_t index, std::size_t at, const Bytes& with) {
  // Only the decoded bytes of the chosen line change; the range [at, at + with.size()) must lie
  // inside them, and .value() throws when the line is not Base64.
  auto lines = lines_of(sig_text);
  auto raw = base64_decode(lines[index]).value();
  std::copy(with.begin(), with.end(), raw.begin() + static_cast<std::ptrdiff_t>(at));
  lines[index] = base64_encode(raw);
  return join_lines(lines);
}

// Keys are made once per suite into one temporary directory and shared by every test of the
// fixture; file_with writes further inputs beside them.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(testing::make_temp_dir("minisign"));
    trusted_ = new MinisignKey(MinisignKey::make(*dir_, "trusted"));
    other_ = new MinisignKey(MinisignKey::make(*dir_, "other"));
  }
  static void TearDownTestSuite() {
    // The directory is removed while dir_ still points at it, so dir_ is deleted last.
    std::filesystem::remove_all(*dir_);
    delete trusted_;
    delete other_;
    delete dir_;
  }
  static std::filesystem::path file_with(const std::string& name, const std::string& content) {
    auto p = *dir_ / name;
    testing::write_text(p, content);
    return p;
  }
  static std::filesystem::path* dir_;
  static MinisignKey* trusted_;
  static MinisignKey* other_;
};
std::filesystem::path* MinisignTest::dir_ = nullptr;
MinisignKey* MinisignTest::trusted_ = nullptr;
MinisignKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, VerifiesGoodSignaturesAndRefusesAlteredOnes) {
  const std::string content = "installer bytes\n";
  const std::string comment = "timestamp:1700000000\tfile:installer\tversion:1.0.1";
  auto file = file_with("installer", content);
  // The default call gives the prehashed form and legacy=true the legacy one; both carry the same
  // trusted comment, so every success case can expect `comment` back.
  const std::string prehashed = trusted_->sign_text(file, comment);
  const std::string legacy = trusted_->sign_text(file, comment, /*legacy=*/true);
  const std::string by_other = other_->sign_text(file, comment);
  // Signed by the trusted key but over another trusted comment, so its global signature line is
  // valid yet belongs to a different comment.
  const std::string other_comment = trusted_->sign_text(file, "timestamp:1\tversion:1.0.0");
  auto empty = file_with("empty", "");
  const std::string of_empty = trusted_->sign_text(empty, comment);

  auto trusted_id = Bytes(base64_decode(lines_of(testing::read_text(trusted_->public_file))[1]).value());
  Bytes trusted_key_id(trusted_id.begin() + 2, trusted_id.begin() + 10);

  // Replacing the trusted comment leaves the signature line intact, so only the global signature,
  // which covers that comment, can catch it.
  auto edited_comment = [&] {
    auto l = lines_of(prehashed);
    l[2] = "trusted comment: timestamp:1700000000\tfile:installer\tversion:9.9.9";
    return join_lines(l);
  }();
  // Taking the global line (index 3) from a signature over another comment keeps the trusted
  // comment unchanged but makes the global signature no longer match it.
  auto swapped_global = [&] {
    auto l = lines_of(prehashed);
    l[3] = lines_of(other_comment)[3];
    return join_lines(l);
  }();

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string data;
    // When set, the failure the case must produce; when empty, verification must succeed and
    // return the trusted comment.
    std::optional<SignatureError> expected;  // nothing: verifies
  };
  // The key-id case shows the order of checks: a signature from another key fails as OtherKey, but
  // once its key id is patched to the trusted one it reaches the signature check and fails as
  // Invalid.
  const Case cases[] = {
      {"prehashed signature", trusted_->public_b64, b64(prehashed), content, std::nullopt},
      {"legacy signature", trusted_->public_b64, b64(legacy), content, std::nullopt},
      {"CRLF line ends", trusted_->public_b64, b64(join_lines(lines_of(prehashed), "\r\n")), content, std::nullopt},
      {"empty file", trusted_->public_b64, b64(of_empty), "", std::nullopt},
      {"one byte changed", trusted_->public_b64, b64(prehashed), "installer bytes!", SignatureError::Invalid},
      {"legacy, one byte changed", trusted_->public_b64, b64(legacy), "Installer bytes\n", SignatureError::Invalid},
      {"another key", trusted_->public_b64, b64(by_other), content, SignatureError::OtherKey},
      {"another key claiming the trusted key id", trusted_->public_b64, b64(patch_line(by_other, 1, 2, trusted_key_id)),
       content, SignatureError::Invalid},
      {"trusted comment edited", trusted_->public_b64, b64(edited_comment), content, SignatureError::CommentInvalid},
      {"global signature of another comment", trusted_->public_b64, b64(swapped_global), content,
       SignatureError::CommentInvalid},
      {"unknown signature algorithm", trusted_->public_b64, b64(patch_line(prehashed, 1, 0, {'X', 'd'})), content,
       SignatureError::Algorithm},
      {"unknown key algorithm", b64(patch_line(testing::read_text(trusted_->public_file), 1, 0, {'E', 'D'})),
       b64(prehashed), content, SignatureError::Algorithm},
      {"signature not Base64", trusted_->public_b64, "not base64!", content, SignatureError::SignatureMalformed},
      {"signature not text", trusted_->public_b64, base64_encode(Bytes{0xff, 0xfe, 0x0a}), content,
       SignatureError::SignatureMalformed},
      {"signature without global line", trusted_->public_b64,
       b64(join_lines({lines_of(prehashed)[0], lines_of(prehashed)[1], lines_of(prehashed)[2]})), content,
       SignatureError::SignatureMalformed},
      {"signature line cut short", trusted_->public_b64,
       [&] {
         // 20 bytes is far short of the algorithm, key id and signature the line must hold, so
         // parsing refuses it before any key check.
         auto l = lines_of(prehashed);
         l[1] = base64_encode(Bytes(20, 1));
         return b64(join_lines(l));
       }(),
       content, SignatureError::SignatureMalformed},
      {"trusted comment line missing its label", trusted_->public_b64,
       [&] {
         auto l = lines_of(prehashed);
         // Drops the "trusted comment: " label and leaves only the comment text, which must be
         // refused as malformed rather than verified.
         l[2] = l[2].substr(std::string("trusted comment: ").size());
         return b64(join_lines(l));
       }(),
       content, SignatureError::SignatureMalformed},
      {"public key not Base64", "RWQ***", b64(prehashed), content, SignatureError::KeyMalformed},
      {"public key file without comment line", b64(lines_of(testing::read_text(trusted_->public_file))[1] + "\n"),
       b64(prehashed), content, SignatureError::KeyMalformed},
      {"public key of wrong length", b64("untrusted comment: x\n" + base64_encode(Bytes(40, 7)) + "\n"), b64(prehashed),
       content, SignatureError::KeyMalformed},
  };
  for (const auto& c : cases) {
    // All cases share one loop, so the trace names the one that failed.
    SCOPED_TRACE(c.name);
    auto r = minisign_verify(c.pubkey, c.signature, as_bytes(c.data));
    if (c.expected) {
      ASSERT_FALSE(r.ok());
      // Codes are compared as int so a mismatch prints as numbers.
      EXPECT_EQ(static_cast<int>(r.error()), static_cast<int>(*c.expected));
    } else {
      // The streamed code is evaluated only when the assertion fails, which is exactly when r
      // holds an error.
      ASSERT_TRUE(r.ok()) << static_cast<int>(r.error());
      EXPECT_EQ(*r, comment);
    }
  }
}

// The cases fix the rules. Only a tab-separated field starting exactly with "version:" counts, so
// "xversion:" and a space-separated field give NoVersion. Any version field that differs from the
// announced string, even beside a matching one, gives OtherVersion whether or not a version is
// required; require only decides whether a comment with none fails.
TEST(SignedVersion, NamedVersionMustEqualTheAnnouncedOne) {
  struct Case {
    const char* comment;
    const char* announced;
    bool require;
    std::optional<SignatureError> expected;
  };
  const Case cases[] = {
      {"timestamp:1\tfile:x\tversion:1.0.1", "1.0.1", true, std::nullopt},
      {"version:1.0.1", "1.0.1", true, std::nullopt},
      {"version:2.0.0-rc.1+7", "2.0.0-rc.1+7", true, std::nullopt},
      {"timestamp:1\tfile:x", "1.0.1", true, SignatureError::NoVersion},
      {"timestamp:1\tfile:x", "1.0.1", false, std::nullopt},
      {"", "1.0.1", true, SignatureError::NoVersion},
      {"xversion:1.0.1", "1.0.1", true, SignatureError::NoVersion},
      {"timestamp:1 version:1.0.1", "1.0.1", true, SignatureError::NoVersion},
      {"timestamp:1\tversion:1.0.0", "1.0.1", true, SignatureError::OtherVersion},
      {"timestamp:1\tversion:1.0.0", "1.0.1", false, SignatureError::OtherVersion},
      {"version:1.0.1\tversion:1.0.2", "1.0.1", true, SignatureError::OtherVersion},
      {"version:1.0.2\tversion:1.0.1", "1.0.1", true, SignatureError::OtherVersion},
      {"version: 1.0.1", "1.0.1", true, SignatureError::OtherVersion},
      {"version:1.0.1+5", "1.0.1", true, SignatureError::OtherVersion},
      {"version:", "1.0.1", true, SignatureError::OtherVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // Comparison is exact: "1.0.1+5" and " 1.0.1" differ from "1.0.1", and an empty value is a
    // mismatch, not a missing version.
    auto r = check_signed_version(c.comment, c.announced, c.require);
    if (c.expected) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(static_cast<int>(r.error()), static_cast<int>(*c.expected));
    } else {
      EXPECT_TRUE(r.ok());
    }
  }
}

}  // namespace
}  // namespace corvinhall::updates
