// The process-wide audio system the engine talks to.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core_audio.h"

namespace orvane {

// What names the audio system in use: the host in every device id
// ("<host>:<uid>") and the audio layer's text in version().
struct AudioSystemIdentity {
  std::string_view host;
  std::string_view backend;
};
inline constexpr AudioSystemIdentity kVirtualAudioIdentity{"coreaudio",
                                                           "orvane-virtual-coreaudio 1.0"};
inline constexpr AudioSystemIdentity kSoundServerIdentity{"pulse", "orvane-pulse 1.0"};

// The current audio system. On first use, with none installed, the one the
// environment chooses (platform/audio_system_choice.h). Callers keep the
// returned pointer for the length of one operation (or a stream's life), so
// a later install never pulls a system away from under them.
std::shared_ptr<CoreAudio> core_audio();
// The identity of the current audio system, chosen as core_audio() chooses.
AudioSystemIdentity audio_system_identity();

// Makes `system` the process-wide audio system and returns the previous one
// (null if none had been created yet). Passing null makes the next
// core_audio() choose again from the environment.
std::shared_ptr<CoreAudio> install_core_audio(std::shared_ptr<CoreAudio> system,
                                              AudioSystemIdentity identity = kVirtualAudioIdentity);

}  // namespace orvane
