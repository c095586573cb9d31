#include "core/assets.h"

// Defined by the assembler file that includes the packed table (assets.S).
extern "C" const std::uint8_t corvinhall_assets_begin[];
extern "C" const std::uint8_t corvinhall_assets_end[];

namespace corvinhall {

ByteView embedded_asset_blob() {
  return {corvinhall_assets_begin, static_cast<std::size_t>(corvinhall_assets_end - corvinhall_assets_begin)};
}

}  // namespace corvinhall
