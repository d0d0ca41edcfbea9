#pragma once

#include <string>

namespace orvane {

// Name and version of the audio layer, "<name> <major>.<minor>", for version().
std::string audio_backend_text();

}  // namespace orvane
