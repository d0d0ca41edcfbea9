#include "platform/audio_backend.h"

namespace orvane {

std::string audio_backend_text() { return "orvane-virtual-coreaudio 1.0"; }

}  // namespace orvane
