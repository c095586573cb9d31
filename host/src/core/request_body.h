#pragma once
// Reads a command's JSON request body. Arguments can carry a secret (a copied
// password): strings are decoded into wiped buffers and the JSON reader never
// sees their text, so the answer holds the only copy.

#include <cstddef>
#include <optional>

#include "support/encoding.h"
#include "support/json.h"

namespace corvinhall {

// Arrays and objects may nest this deep; the page's arguments need three levels.
inline constexpr std::size_t kMaxRequestDepth = 128;

// The body's value, built in time linear in its size; nothing when it is not
// JSON or nests deeper than kMaxRequestDepth. Of a repeated key the first
// place and the last value count, as the JSON reader does it.
std::optional<Json> parse_request_json(ByteView body);

}  // namespace corvinhall
