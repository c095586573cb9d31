#pragma once
// The page's compressed asset table and how a request path is answered from it.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall {

class AssetTable {
 public:
  struct Entry {
    ByteView compressed;
    std::size_t size = 0;  // uncompressed
  };

  // Parses the packed table; the table keeps views into `blob`, which must outlive it.
  static Result<AssetTable, std::string> parse(ByteView blob);

  const Entry* find(std::string_view path) const;
  // The file's uncompressed bytes, or nothing when the path is not in the table
  // or its stream does not decode.
  std::optional<Bytes> read(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string> paths() const;

  // "'sha256-...'" texts of every script file, in ascending order.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // Hashes of the inline scripts of one HTML page (empty for a page without any).
  std::vector<std::string> page_hashes(std::string_view page) const;

 private:
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> script_hashes_;
  std::unordered_map<std::string, std::vector<std::string>> page_hashes_;
};

// The bytes of the table linked into this executable.
ByteView embedded_asset_blob();

struct AssetResponse {
  std::string path;  // the table path that was served
  Bytes body;
  std::string content_type;
  std::optional<std::string> csp;  // only for HTML files
};

// Serves a request path: trailing and leading "/" trimmed, percent-escapes
// decoded, then the path, path.html, path/index.html and last /index.html.
// Answers nothing only when the table lacks "/index.html" or a stream is broken.
std::optional<AssetResponse> resolve_asset(const AssetTable& table, std::string_view request_path);

// The Content-Security-Policy of a page: the configured directives with the
// script hashes appended to script-src; directives on the no-modify list are kept as written.
std::string page_csp(const std::vector<std::string>& script_hashes);

std::string content_type_for(std::string_view path);

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view s);

}  // namespace corvinhall
