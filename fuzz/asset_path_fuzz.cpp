// The asset table reader and the request path resolver: a table blob from the
// input, then the input's text as a request path against it.
#include <string_view>

#include "core/assets.h"

using namespace corvinhall;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  (void)percent_decode(path);
  (void)content_type_for(path);
  (void)resolve_asset(AssetTable{}, path);
  auto table = AssetTable::parse(ByteView(data, size));
  if (table) {
    for (const auto& p : table->paths()) (void)resolve_asset(*table, p);
    (void)resolve_asset(*table, "/");
  }
  return 0;
}
