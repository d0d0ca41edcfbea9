// The process-wide audio system the engine talks to.
#pragma once

#include <memory>

#include "platform/core_audio.h"

namespace orvane {

// The current audio system. On first use, with none installed, it is the
// virtual audio system built from ORVANE_VIRTUAL_AUDIO. Callers keep the
// returned pointer for the length of one operation (or a stream's life), so a
// later install never pulls a system away from under them.
std::shared_ptr<CoreAudio> core_audio();

// Makes `system` the process-wide audio system and returns the previous one
// (null if none had been created yet). Passing null makes the next
// core_audio() build the environment's virtual system again.
std::shared_ptr<CoreAudio> install_core_audio(std::shared_ptr<CoreAudio> system);

}  // namespace orvane
