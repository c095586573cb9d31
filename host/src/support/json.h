#pragma once

#include <nlohmann/json.hpp>

namespace corvinhall {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace corvinhall
