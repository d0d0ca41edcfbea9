// Scenario files: JSON text to a Scenario, with every field checked.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/virtual/scenario.h"

namespace orvane {

// Parses scenario JSON. Unknown fields are errors; the error text names the
// field ("devices[1].input.format: ...") and fits on one line.
std::expected<Scenario, std::string> parse_scenario(std::string_view json_text);

// The value of ORVANE_VIRTUAL_AUDIO: JSON text when it starts with "{",
// otherwise the path of a scenario file, whose relative WAV and record paths
// name files beside it.
std::expected<Scenario, std::string> load_scenario(std::string_view value);

}  // namespace orvane
