// Which audio system a process runs on, chosen once from its environment:
// - ORVANE_AUDIO_SYSTEM "virtual" or "pulse" forces one; a forced server
//   that cannot be reached gives no devices until it can be;
// - otherwise a scenario in ORVANE_VIRTUAL_AUDIO runs on the virtual system;
// - otherwise, on Linux, the desktop's sound server, when libpulse loads and
//   a server accepts the connection within a second;
// - otherwise the virtual system's default pair.
#pragma once

#include <memory>

#include "platform/core_audio.h"
#include "platform/core_audio_access.h"

namespace orvane {

struct ChosenAudioSystem {
  std::shared_ptr<CoreAudio> system;
  AudioSystemIdentity identity;
};

ChosenAudioSystem choose_audio_system();

}  // namespace orvane
