/*
 * Picks the process's audio system from the ORVANE_AUDIO_SYSTEM and ORVANE_VIRTUAL_AUDIO
 * environment variables and pairs it with the identity that names it. A forced choice wins, then a
 * virtual scenario, then a PulseAudio server reached within kConnectTimeout, and the virtual
 * system is the last resort.
 */
#include "platform/audio_system_choice.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/virtual/virtual_audio_system.h"
#include "stderr_line.h"
#ifdef __linux__
#include "platform/pulse/pulse_audio_system.h"
#endif

namespace orvane {

namespace {

constexpr std::chrono::seconds kConnectTimeout{1};

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty come out alike, so an empty variable counts as not set.
  return value != nullptr ? value : "";
}

ChosenAudioSystem virtual_system() {
  return {VirtualAudioSystem::from_environment(), kVirtualAudioIdentity};
}

// The sound server, or none when libpulse is missing or, unless forced, no
// server answers.
std::optional<ChosenAudioSystem> sound_server(bool forced) {
#ifdef __linux__
  auto system = PulseAudioSystem::open(kConnectTimeout, !forced);
  if (system) return ChosenAudioSystem{std::move(*system), kSoundServerIdentity};
  const std::string why = system.error();
#else
  const std::string why = "not on this platform";
#endif
  if (!forced) return std::nullopt;
  write_stderr_line("orvane: the sound server cannot be used, no audio devices: ", why);
  // A forced server that fails keeps the pulse identity but runs on a default-Scenario virtual
  // system, so the process reports no devices instead of quietly switching host.
  return ChosenAudioSystem{std::make_shared<VirtualAudioSystem>(Scenario{}), kSoundServerIdentity};
}

}  // namespace

ChosenAudioSystem choose_audio_system() {
  const std::string_view forced = environment("ORVANE_AUDIO_SYSTEM");
  if (forced == "virtual") return virtual_system();
  // sound_server(true) returns a value on every path, so this dereference always has one.
  if (forced == "pulse") return *sound_server(true);
  if (!forced.empty()) {
    write_stderr_line("orvane: ORVANE_AUDIO_SYSTEM is neither \"virtual\" nor \"pulse\", ",
                      "so the audio system is chosen as if it were unset");
  }
  if (!environment("ORVANE_VIRTUAL_AUDIO").empty()) return virtual_system();
  if (auto server = sound_server(false)) return std::move(*server);
  return virtual_system();
}

}  // namespace orvane
