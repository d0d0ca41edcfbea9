/*
 * Keeps the process-wide audio system in one static, mutex-guarded cell. The two readers choose
 * lazily from the environment on first use, and install_core_audio swaps in a replacement under
 * the same lock.
 */
#include "platform/core_audio_access.h"

#include <mutex>

#include "platform/audio_system_choice.h"

namespace orvane {

namespace {

struct Cell {
  std::mutex mutex;
  std::shared_ptr<CoreAudio> system;
  AudioSystemIdentity identity = kVirtualAudioIdentity;

  // Callers hold `mutex`.
  void choose_once() {
    if (system) return;
    // Runs with the mutex held, so a concurrent caller waits out the whole choice, including any
    // connect timeout.
    ChosenAudioSystem chosen = choose_audio_system();
    system = std::move(chosen.system);
    identity = chosen.identity;
  }
};

Cell& cell() {
  static Cell instance;
  return instance;
}

}  // namespace

std::shared_ptr<CoreAudio> core_audio() {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  c.choose_once();
  return c.system;
}

AudioSystemIdentity audio_system_identity() {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  c.choose_once();
  return c.identity;
}

std::shared_ptr<CoreAudio> install_core_audio(std::shared_ptr<CoreAudio> system,
                                              AudioSystemIdentity identity) {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  // After the swap the parameter holds the previous system, which is what gets returned.
  std::swap(c.system, system);
  c.identity = identity;
  return system;
}

}  // namespace orvane
