#pragma once

#include <nlohmann/json.hpp>

namespace corvinhall {
using Json = nlohmann::ordered_json;  // key order is part of several answers
}  // namespace corvinhall
