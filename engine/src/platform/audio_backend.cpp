/*
 * Returns the backend name of the audio-system identity as an owned string.
 */
#include "platform/audio_backend.h"

#include "platform/core_audio_access.h"

namespace orvane {

std::string audio_backend_text() { return std::string(audio_system_identity().backend); }

}  // namespace orvane
