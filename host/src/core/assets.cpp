/*
 * Reads the embedded asset blob and serves files from it. AssetTable::parse walks a header, a file
 * index, global script hashes and per-page hash lists with a bounds-checked Reader. It keeps each
 * file as a slice of the compressed data that follows the index. read decompresses one entry with
 * Brotli. resolve_asset maps a request path to a stored file and, for HTML, attaches a
 * Content-Security-Policy built from the configured directives plus the global and page script
 * hashes.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "generated/app_config.h"

namespace corvinhall {
namespace {

// Reads fields in order; a read with too few bytes left fails without moving, so a truncated table
// is caught at its first short field.
class Reader {
 public:
  explicit Reader(ByteView b) : b_(b) {}
  bool u16(std::uint16_t& v) { return raw(&v, 2); }
  bool u32(std::uint32_t& v) { return raw(&v, 4); }
  // A string is a 16-bit length followed by that many bytes, so it holds at most 65535 bytes.
  bool str(std::string& s) {
    std::uint16_t n = 0;
    if (!u16(n) || pos_ + n > b_.size()) return false;
    s.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  std::size_t pos() const { return pos_; }

 private:
  bool raw(void* out, std::size_t n) {
    if (pos_ + n > b_.size()) return false;
    std::memcpy(out, b_.data() + pos_, n);  // the table is little-endian, as is the host
    pos_ += n;
    return true;
  }
  ByteView b_;
  std::size_t pos_ = 0;
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<AssetTable, std::string> AssetTable::parse(ByteView blob) {
  // The 20 bytes are the 8-byte magic plus three 32-bit counts; only the magic is compared here,
  // and the counts are read by the Reader.
  if (blob.size() < 20 || std::memcmp(blob.data(), "CVHASSET", 8) != 0) return err(std::string("not an asset table"));
  Reader r(blob.subspan(8));
  std::uint32_t files = 0, hashes = 0, pages = 0;
  if (!r.u32(files) || !r.u32(hashes) || !r.u32(pages)) return err(std::string("truncated asset table"));
  // File entries wait until the hash lists are read, because the data area's start is known only
  // once the Reader has passed the whole index.
  struct Pending {
    std::string path;
    std::uint32_t offset, clen, size;
  };
  std::vector<Pending> pending;
  for (std::uint32_t i = 0; i < files; ++i) {
    Pending p{};
    if (!r.str(p.path) || !r.u32(p.offset) || !r.u32(p.clen) || !r.u32(p.size))
      return err(std::string("truncated asset table"));
    pending.push_back(std::move(p));
  }
  AssetTable t;
  for (std::uint32_t i = 0; i < hashes; ++i) {
    std::string h;
    if (!r.str(h)) return err(std::string("truncated asset table"));
    t.script_hashes_.push_back(std::move(h));
  }
  for (std::uint32_t i = 0; i < pages; ++i) {
    std::string page;
    std::uint32_t n = 0;
    if (!r.str(page) || !r.u32(n)) return err(std::string("truncated asset table"));
    // A page name repeated in the table appends to its earlier list.
    auto& list = t.page_hashes_[page];
    for (std::uint32_t k = 0; k < n; ++k) {
      std::string h;
      if (!r.str(h)) return err(std::string("truncated asset table"));
      list.push_back(std::move(h));
    }
  }
  // File offsets count from the first byte after the index, which is 8 plus the bytes the Reader
  // consumed.
  ByteView data = blob.subspan(8 + r.pos());
  for (auto& p : pending) {
    // Widening to 64 bits stops offset plus length from wrapping: in 32 bits, 0xFFFFFFFF + 2 would
    // wrap to 1 and pass.
    if (static_cast<std::uint64_t>(p.offset) + p.clen > data.size()) return err("asset out of range: " + p.path);
    // For a duplicated path, emplace keeps the first entry.
    t.entries_.emplace(std::move(p.path), Entry{data.subspan(p.offset, p.clen), p.size});
  }
  return t;
}

const AssetTable::Entry* AssetTable::find(std::string_view path) const {
  auto it = entries_.find(std::string(path));
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<Bytes> AssetTable::read(std::string_view path) const {
  const Entry* e = find(path);
  if (e == nullptr) return std::nullopt;
  // The buffer grows with what is decoded, up to the recorded size: a table
  // that records more than its data holds never allocates the difference.
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // The start size is four times the compressed size, at least 1 MiB, and never above the recorded
  // size: 100 KiB compressed for 5 MiB gives a 1 MiB buffer.
  Bytes out(std::min(e->size, std::max<std::size_t>(4 * e->compressed.size(), 1u << 20)));
  const std::uint8_t* in = e->compressed.data();
  std::size_t in_left = e->compressed.size(), done = 0;
  for (;;) {
    std::uint8_t* next = out.data() + done;
    std::size_t room = out.size() - done;
    auto r = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &room, &next, nullptr);
    // room comes back as the unused bytes, so done is everything written so far.
    done = out.size() - room;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    // Output wanted beyond the recorded size, or any decoder result other than needing more
    // output, fails the read.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || out.size() == e->size) return std::nullopt;
    out.resize(std::min(e->size, 2 * out.size()));
  }
  // A stream that ends short of the recorded size also fails.
  if (done != e->size) return std::nullopt;
  return out;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (const auto& [p, e] : entries_) out.push_back(p);
  // Sorting makes the order independent of the map's iteration.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> AssetTable::page_hashes(std::string_view page) const {
  auto it = page_hashes_.find(std::string(page));
  return it == page_hashes_.end() ? std::vector<std::string>{} : it->second;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" needs two more characters after it; a cut-off or non-hex escape stays as text, so "%4"
    // and "%zz" pass unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".css", "text/css"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".pfb", "application/x-font-type1"},
      {".bcmap", "application/octet-stream"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
  }};
  // The first matching suffix wins and matching is case-sensitive, so "A.PNG" falls through to the
  // default.
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return std::string(type);
  if (ends_with(path, "LICENSE") || ends_with(path, ".txt")) return "text/plain";
  return "application/octet-stream";
}

std::string page_csp(const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& d : config::kCsp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
    bool frozen =
        std::find(config::kCspNoModify.begin(), config::kCspNoModify.end(), d.name) != config::kCspNoModify.end();
    // Hashes are appended only to script-src, and only when it is not listed as frozen; other
    // directives are copied as configured.
    if (d.name == "script-src" && !frozen) {
      for (const auto& h : script_hashes) {
        out += ' ';
        out += h;
      }
    }
  }
  return out;
}

std::optional<AssetResponse> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // One trailing slash is dropped before decoding, so "/docs/" looks up "docs".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  std::string_view path = decoded;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string base = path.empty() ? std::string("index.html") : std::string(path);

  // Example: "/about" tries "/about", "/about.html", "/about/index.html" and finally
  // "/index.html", so an unknown path falls back to the index page.
  const std::array<std::string, 4> candidates = {"/" + base, "/" + base + ".html", "/" + base + "/index.html",
                                                 std::string("/index.html")};
  for (const auto& c : candidates) {
    if (table.find(c) == nullptr) continue;
    auto body = table.read(c);
    // A found entry that fails to decode ends the lookup instead of trying the next candidate.
    if (!body) return std::nullopt;
    AssetResponse r{c, std::move(*body), content_type_for(c), std::nullopt};
    if (ends_with(c, ".html")) {
      // The CSP lists the global script hashes followed by the page's own.
      auto hashes = table.script_hashes();
      for (auto& h : table.page_hashes(c)) hashes.push_back(std::move(h));
      r.csp = page_csp(hashes);
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace corvinhall
