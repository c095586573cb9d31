#pragma once
// Reading a request's body from the engine's stream.

#include <gio/gio.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "support/encoding.h"

namespace corvinhall::gtkshell {

// The header in which the page's bridge announces a body's length.
inline constexpr const char* kLengthHeader = "x-corvinhall-length";

// The announced length, or 0 when the header is absent or not plain decimal digits.
std::size_t announced_length(const std::map<std::string, std::string>& headers);

// All of `stream` in one buffer that leaves no copy behind unwiped (a body can
// carry a secret). The buffer grows as bytes arrive, towards `expected` (as
// the sender claims it, not trusted up front); a longer body still reads
// whole. Nothing when the body is longer than `limit` or a read fails.
// Blocks: a worker's job.
std::optional<Bytes> read_stream(GInputStream* stream, std::size_t expected, std::size_t limit);

}  // namespace corvinhall::gtkshell
