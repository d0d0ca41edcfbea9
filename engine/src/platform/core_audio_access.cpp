#include "platform/core_audio_access.h"

#include <mutex>

#include "platform/virtual/virtual_audio_system.h"

namespace orvane {

namespace {

struct Cell {
  std::mutex mutex;
  std::shared_ptr<CoreAudio> system;
};

Cell& cell() {
  static Cell instance;
  return instance;
}

}  // namespace

std::shared_ptr<CoreAudio> core_audio() {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  if (!c.system) c.system = VirtualAudioSystem::from_environment();
  return c.system;
}

std::shared_ptr<CoreAudio> install_core_audio(std::shared_ptr<CoreAudio> system) {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  std::swap(c.system, system);
  return system;
}

}  // namespace orvane
