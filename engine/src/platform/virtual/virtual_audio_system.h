// The virtual audio system: our stand-in for CoreAudio on machines without
// it, the audio model over the devices of a scenario. Input devices play
// their scenario source, output devices may record what they play, and a
// started unit's I/O runs on a thread of its own, paced at the stream's
// rate x the scenario's speed, or by hand, one cycle per step, for tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/model/audio_model.h"
#include "platform/virtual/scenario.h"
#include "platform/virtual/wav_file.h"

namespace orvane {

// How started units run: each on an I/O thread of its own at the scenario's
// speed, or only when a test steps their device.
enum class IoClock { Real, HandStepped };

class VirtualAudioSystem final : public AudioModel {
 public:
  explicit VirtualAudioSystem(Scenario scenario, IoClock clock = IoClock::Real);
  // Stops and disposes of the units still open.
  ~VirtualAudioSystem() override;

  // The system of ORVANE_VIRTUAL_AUDIO (unset or empty: the default pair). A
  // scenario that cannot be read or parsed prints one line on standard error
  // and gives a system without devices.
  static std::shared_ptr<VirtualAudioSystem> from_environment();

  // Id of the device at `index` of the scenario.
  static AudioDeviceID device_id(std::size_t index) {
    return kFirstDeviceId + static_cast<AudioObjectID>(index);
  }

  // Hand-stepped systems only: runs `cycles` I/O cycles of every started unit
  // of `device` on the calling thread (their callbacks run here), then
  // returns once the notifications they caused have been delivered. One cycle
  // is one buffer: 'fsiz' frames for input, the device's buffer for output.
  void step(AudioDeviceID device, std::uint32_t cycles = 1);

  kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) override;

 private:
  // What only a virtual device has, beside the model's device of the same
  // index: the scenario's own fields, its decoded source and its clock.
  // Fixed in number at construction, so the I/O reads it without a lock.
  struct DeviceExtras {
    ScenarioDevice entry;
    std::shared_ptr<const WavAudio> wav;      // a WAV source, decoded
    std::atomic<std::int64_t> elapsed_us{0};  // device time since its first stream started
    std::atomic<bool> loss_raised{false};
    std::atomic<bool> timebase_failed{false};
    std::atomic<bool> recording{false};  // a unit writes `record`
  };
  class Attachment;
  class PacedRun;
  // A scenario checked and its WAV sources decoded, before the model is built.
  struct Prepared {
    Scenario scenario;
    std::vector<std::shared_ptr<const WavAudio>> wavs;  // by device index
    double speed;
  };
  static Prepared prepare(Scenario given);
  VirtualAudioSystem(Prepared prepared, IoClock clock);

  std::expected<std::unique_ptr<UnitAttachment>, OSStatus> attach_unit(
      Unit& unit, AudioDeviceID device, const AudioStreamBasicDescription& client_format) override;
  std::expected<std::unique_ptr<UnitRun>, OSStatus> run_unit(Unit& unit, UnitIo& io) override;

  DeviceExtras& extras_of(const UnitIo& io);
  void run_io_thread(Unit& unit, UnitIo& io);
  void run_cycle(Unit& unit, UnitIo& io);

  const IoClock clock_;
  const double speed_;
  std::vector<std::unique_ptr<DeviceExtras>> extras_;  // by scenario index
};

}  // namespace orvane
