// Owner of a HAL output audio unit bound to one device and direction.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "platform/audio_direction.h"
#include "platform/core_audio.h"

namespace orvane {

class HalUnit {
 public:
  // Finds the HAL output component, creates an instance, enables I/O for
  // `direction` only and binds it to `device`. The unit is not initialized.
  // `system` must outlive the unit. Fails with the first non-zero status.
  static std::expected<HalUnit, OSStatus> open(CoreAudio& system, AudioDeviceID device,
                                               Direction direction);

  HalUnit(HalUnit&& other) noexcept
      : system_(other.system_), unit_(std::exchange(other.unit_, nullptr)) {}
  HalUnit& operator=(HalUnit&&) = delete;
  HalUnit(const HalUnit&) = delete;
  ~HalUnit();

  AudioUnit get() const { return unit_; }

  // The device's buffer frame size range ('fsz#') as the unit reports it.
  std::expected<AudioValueRange, OSStatus> buffer_frame_size_range() const;

 private:
  HalUnit(CoreAudio& system, AudioUnit unit) : system_(&system), unit_(unit) {}

  CoreAudio* system_;
  AudioUnit unit_;
};

// Whether a temporary unit opened on `device` for `direction` reports its
// buffer frame size range: the audio layer's test that it can drive the device.
bool hal_unit_reports_buffer_range(CoreAudio& system, AudioDeviceID device, Direction direction);

}  // namespace orvane
