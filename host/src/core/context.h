#pragma once
// The fixed application context: configuration, package information, access
// list and the asset table. Built once at start-up, read only afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"
#include "generated/app_config.h"
#include "support/result.h"

namespace corvinhall {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;
};
// Parses a semantic version ("1.2.3", "1.2.3-rc.1+build"); no leading "v".
std::optional<SemVer> parse_semver(std::string_view text);
// Orders two versions by precedence; build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);

// Which commands the page may call, from which window and origin.
class AccessList {
 public:
  enum class Origin { Local, Remote };
  AccessList();
  bool allows(std::string_view command, std::string_view window, Origin origin) const;
  std::size_t size() const { return allowed_.size(); }

 private:
  std::vector<std::string> allowed_;
  std::string window_pattern_;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

struct AppContext {
  const config::WindowEntry* main_window = nullptr;
  PackageInfo package;
  AccessList access;
  AssetTable assets;
};

// Builds the context around the asset table; fails only when a compiled-in
// value is invalid (the version, the window "main").
Result<AppContext, std::string> generated_context(AssetTable assets);

}  // namespace corvinhall
