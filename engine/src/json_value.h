// JsonValue: a JavaScript value read as JSON, the form in which the `device`
// option travels. nlohmann's object keeps keys in byte order and its numbers
// are unsigned, signed or float, which is the shape the options need.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane {

using JsonValue = nlohmann::json;

}  // namespace orvane
