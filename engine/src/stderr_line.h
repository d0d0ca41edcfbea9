// The system's diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace orvane {

// Writes `prefix`, `text` and a newline to standard error in one write call,
// so that lines from other threads never interleave with it; only a short or
// interrupted write is continued.
void write_stderr_line(std::string_view prefix, std::string_view text);

}  // namespace orvane
