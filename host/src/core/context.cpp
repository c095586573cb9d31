/*
 * Parses and orders semantic versions and builds the start-up context from the compiled-in
 * configuration. parse_semver strips the build metadata after '+' first, then the pre-release
 * after the first '-', then demands exactly three numeric core parts. compare_semver ranks by the
 * core numbers, then by the pre-release identifiers one by one. AccessList sorts the command names
 * once so that allows can binary-search them. generated_context fails when the main window or the
 * version is unusable.
 */
#include "core/context.h"

#include <algorithm>
#include <charconv>

namespace corvinhall {
namespace {

// Rejects leading zeros ("01") but allows "0". from_chars fails above 2^64-1 and must consume the
// whole text, so "1x" fails.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty pieces: "a..b" gives a, "", b, and "" gives one empty piece; callers rely on this to
// spot empty identifiers.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // '+' is split off first so that a '-' inside build metadata, as in "1.0.0+build-7", is not read
  // as a pre-release. Build identifiers may carry leading zeros.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (auto id : split(v.build, '.'))
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first '-' splits, so later hyphens stay inside identifiers: "1.2.3-rc-1.2" gives pre
  // "rc-1", "2".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
      // A digits-only identifier such as "01" is refused, while "0a" is accepted.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) || !parse_number(core[2], v.patch))
    return std::nullopt;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version without pre-release ranks above one with it.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Parsed numeric identifiers have no leading zeros, so a shorter one is smaller: "9" < "10".
      // Equal lengths then compare as text.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher: "rc" < "rc.1".
  return cmp(a.pre.size(), b.pre.size());
}

// Both command lists go into one sorted vector, which binary_search in allows requires.
AccessList::AccessList() : window_pattern_("main") {
  for (const auto& c : config::kCommands) allowed_.emplace_back(c.name);
  for (auto c : config::kShellCommands) allowed_.emplace_back(c);
  std::sort(allowed_.begin(), allowed_.end());
}

bool AccessList::allows(std::string_view command, std::string_view window, Origin origin) const {
  // A remote origin, or any window label other than exactly "main", is refused whatever the
  // command.
  if (origin != Origin::Local || window != window_pattern_) return false;
  return std::binary_search(allowed_.begin(), allowed_.end(), command);
}

Result<AppContext, std::string> generated_context(AssetTable assets) {
  AppContext ctx;
  for (const auto& w : config::kWindows) {
    if (w.label == "main") {
      // Points into the static config table, so the pointer stays valid for the program's life.
      ctx.main_window = &w;
      break;
    }
  }
  if (ctx.main_window == nullptr) return err(std::string("window not found"));
  auto version = parse_semver(config::kVersion);
  if (!version) return err(std::string("invalid package version"));
  ctx.package = PackageInfo{std::string(config::kPackageName), *version, std::string(config::kPackageAuthors),
                            std::string(config::kPackageDescription)};
  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace corvinhall
