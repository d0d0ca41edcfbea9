// The I/O half of the virtual audio system: what a unit plays or records,
// the thread that paces its cycles or the steps that run them by hand, and
// the host clock its procedures read.
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/model/model_unit.h"
#include "platform/virtual/io_pacing.h"
#include "platform/virtual/source_player.h"
#include "platform/virtual/virtual_audio_system.h"
#include "stderr_line.h"

namespace orvane {

namespace {

std::int64_t device_time_us(const std::int64_t start_us, std::uint64_t frames, double rate) {
  return start_us + static_cast<std::int64_t>(double(frames) * 1e6 / rate);
}

void advance_to(std::atomic<std::int64_t>& clock, std::int64_t time_us) {
  std::int64_t seen = clock.load(std::memory_order_relaxed);
  while (seen < time_us && !clock.compare_exchange_weak(seen, time_us, std::memory_order_relaxed)) {
  }
}

}  // namespace

// An input unit's source, or an output unit's recording of its device.
class VirtualAudioSystem::Attachment final : public UnitAttachment {
 public:
  Attachment(std::optional<SourcePlayer> source, std::optional<WavRecorder> recorder,
             std::atomic<bool>* recording)
      : source(std::move(source)), recorder(std::move(recorder)), recording_(recording) {}
  ~Attachment() override {
    if (!recorder) return;
    recorder.reset();  // finishes the file
    recording_->store(false);
  }

  std::optional<SourcePlayer> source;
  std::optional<WavRecorder> recorder;

 private:
  std::atomic<bool>* recording_;  // the device's claim on its record file
};

// A started unit: its I/O thread on the real clock, nothing when stepped by
// hand. Ending it joins the thread and flushes the recording.
class VirtualAudioSystem::PacedRun final : public UnitRun {
 public:
  explicit PacedRun(Attachment* attachment) : attachment_(attachment) {}
  ~PacedRun() override {
    if (thread.joinable()) thread.join();
    if (attachment_ != nullptr && attachment_->recorder) attachment_->recorder->flush();
  }
  std::thread thread;

 private:
  Attachment* attachment_;
};

VirtualAudioSystem::DeviceExtras& VirtualAudioSystem::extras_of(const UnitIo& io) {
  return *extras_[io.device->id - kFirstDeviceId];
}

std::expected<std::unique_ptr<AudioModel::UnitAttachment>, OSStatus>
VirtualAudioSystem::attach_unit(Unit& unit, AudioDeviceID device,
                                const AudioStreamBasicDescription& format) {
  const std::size_t index = device - kFirstDeviceId;
  DeviceExtras& extras = *extras_[index];
  std::optional<SourcePlayer> source;
  std::optional<WavRecorder> recorder;
  if (unit.input_enabled) {
    source.emplace(extras.entry.source, extras.wav, format.mSampleRate);
  } else if (extras.entry.record && !extras.recording.exchange(true)) {
    auto made = WavRecorder::create(*extras.entry.record, format.mChannelsPerFrame,
                                    static_cast<std::uint32_t>(format.mSampleRate + 0.5));
    if (made) {
      recorder.emplace(std::move(*made));
    } else {
      write_stderr_line("orvane: virtual audio: ",
                        "devices[" + std::to_string(index) + "].record: " + made.error());
      extras.recording.store(false);
    }
  }
  return std::make_unique<Attachment>(std::move(source), std::move(recorder), &extras.recording);
}

std::expected<std::unique_ptr<AudioModel::UnitRun>, OSStatus> VirtualAudioSystem::run_unit(
    Unit& unit, UnitIo& io) {
  io.start_us = extras_of(io).elapsed_us.load();
  auto run = std::make_unique<PacedRun>(static_cast<Attachment*>(unit.attachment.get()));
  if (clock_ == IoClock::Real) {
    try {
      run->thread = std::thread([this, &unit, &io] { run_io_thread(unit, io); });
    } catch (const std::system_error&) {
      return std::unexpected(kAudioHardwareUnspecifiedError);
    }
  }
  return run;
}

// ---- cycles -----------------------------------------------------------------------

void VirtualAudioSystem::run_io_thread(Unit& unit, UnitIo& io) {
  const auto start = std::chrono::steady_clock::now();
  while (!unit.stop_requested.load()) {
    run_cycle(unit, io);
    const auto deadline = start + io_pacing_offset(io.frames_done, io.rate, speed_);
    // Until the next buffer is due, or a stop changes the word.
    for (;;) {
      const std::uint32_t seen = unit.stop_word.current();
      if (unit.stop_requested.load()) break;
      if (!unit.stop_word.sleep_while_unchanged_until(seen, deadline)) break;
    }
  }
}

void VirtualAudioSystem::run_cycle(Unit& unit, UnitIo& io) {
  DeviceExtras& extras = extras_of(io);  // the scenario entry and the clock need no lock
  const std::int64_t time_us = device_time_us(io.start_us, io.frames_done, io.rate);
  if (extras.entry.lost_after_ms && double(time_us) >= *extras.entry.lost_after_ms * 1000 &&
      !extras.loss_raised.exchange(true)) {
    lose_device(io.device->id);
  }
  if (unit.stop_requested.load()) return;
  // A buffer size changed while running applies from the next buffer on.
  if (const std::uint32_t frames = io.device->buffer_frames.load(std::memory_order_relaxed);
      frames != io.frames) {
    io.set_frames(frames);
  }
  auto& attachment = static_cast<Attachment&>(*unit.attachment);
  if (io.input) attachment.source->fill(io.buffer.data(), io.frames, io.channels);
  run_callback(unit, io);
  if (!io.input && attachment.recorder) {
    attachment.recorder->write(io.buffer.data(), io.buffer.size());
  }
  advance_to(extras.elapsed_us, device_time_us(io.start_us, io.frames_done, io.rate));
}

void VirtualAudioSystem::step(AudioDeviceID device, std::uint32_t cycles) {
  if (clock_ != IoClock::HandStepped) return;
  for (std::uint32_t i = 0; i < cycles; ++i) {
    for (const auto& unit : units_of(device)) {
      std::lock_guard control(unit->control);
      if (unit->io && !unit->stop_requested.load()) run_cycle(*unit, *unit->io);
    }
  }
  listeners().wait_until_delivered();
}

kern_return_t VirtualAudioSystem::mach_timebase_info(mach_timebase_info_data_t* info) {
  if (info == nullptr) return KERN_INVALID_ARGUMENT;
  if (const Cycle* cycle = current_cycle(); cycle != nullptr && cycle->system == this) {
    const UnitIo& io = *cycle->io;
    DeviceExtras& extras = extras_of(io);
    // The time at the cycle's start: run_callback counts its frames once the procedure returns.
    const std::int64_t time_us = device_time_us(io.start_us, io.frames_done, io.rate);
    const auto& fails_after = extras.entry.timebase_fails_after_ms;
    if (fails_after && double(time_us) >= *fails_after * 1000 &&
        !extras.timebase_failed.exchange(true)) {
      return KERN_FAILURE;
    }
  }
  return AudioModel::mach_timebase_info(info);
}

}  // namespace orvane
