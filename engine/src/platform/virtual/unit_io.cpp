// The I/O half of the virtual audio system: starting and stopping units,
// their cycles (one buffer each) and the host clock they read.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/stream_format.h"
#include "platform/virtual/io_pacing.h"
#include "platform/virtual/virtual_unit.h"
#include "stderr_line.h"

namespace orvane {

// Set only while run_cycle is inside a unit's callback on this thread. Start, Stop, Render and the
// timebase use it to recognise calls made from within a cycle.
thread_local const VirtualAudioSystem::Cycle* VirtualAudioSystem::current_cycle_ = nullptr;

namespace {

// Converts frames to microseconds after the start, truncated. For example, 48000 frames at 48000
// Hz gives start_us + 1000000.
std::int64_t device_time_us(const std::int64_t start_us, std::uint64_t frames, double rate) {
  return start_us + static_cast<std::int64_t>(double(frames) * 1e6 / rate);
}

// Raises the clock to `time_us` but never lowers it, so several units on one device can advance
// the same clock. A failed exchange reloads `seen`, and the loop ends once the clock is already at
// or past the time.
void advance_to(std::atomic<std::int64_t>& clock, std::int64_t time_us) {
  std::int64_t seen = clock.load(std::memory_order_relaxed);
  while (seen < time_us && !clock.compare_exchange_weak(seen, time_us, std::memory_order_relaxed)) {
  }
}

// Counted on the steady clock in nanoseconds, which matches the {1, 1} timebase given below.
std::uint64_t host_time_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// ---- unit life ------------------------------------------------------------------

OSStatus VirtualAudioSystem::read_client_format(const Unit& unit,
                                                AudioStreamBasicDescription& format) {
  // Captured audio leaves element 1 on its output scope; played audio enters
  // element 0 on its input scope.
  const bool input = unit.input_enabled;
  PropertyValue value;
  if (OSStatus status = read_unit(unit, kAudioUnitProperty_StreamFormat,
                                  input ? kAudioUnitScope_Output : kAudioUnitScope_Input,
                                  input ? kHalInputElement : kHalOutputElement, value);
      status != 0) {
    return status;
  }
  std::memcpy(&format, value.bytes.data(), sizeof format);
  return kAudioHardwareNoError;
}

// An unconnected unit fails. An initialized one returns at once without being reconfigured. Locks
// are taken units_mutex_ first and then mutex_, the same order start_io uses.
OSStatus VirtualAudioSystem::prepare_io(Unit& unit) {
  bool input = false;
  AudioStreamBasicDescription format{};
  std::optional<std::string> record;
  std::size_t index = 0;
  {
    std::lock_guard lock(units_mutex_);
    if (unit.device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
    if (unit.initialized) return kAudioHardwareNoError;
    input = unit.input_enabled;
    if (OSStatus status = read_client_format(unit, format); status != 0) return status;
    std::lock_guard devices(mutex_);
    Device& device = *find_device(unit.device);
    index = static_cast<std::size_t>(device.id - kFirstDeviceId);
    if (input) {
      // The player runs at the client format's rate, not the device's.
      unit.source.emplace(device.entry.source, device.wav, format.mSampleRate);
    } else if (device.entry.record && !device.recording) {
      device.recording = true;  // claimed before the file is opened, outside the locks
      record = device.entry.record;
    }
    unit.initialized = true;
  }
  // The file is created with no lock held. On failure the error goes to stderr, the unit runs
  // without a recorder, and the claim is released so a later unit can try. A rate such as 44099.6
  // rounds to 44100.
  if (record) {
    auto recorder = WavRecorder::create(*record, format.mChannelsPerFrame,
                                        static_cast<std::uint32_t>(format.mSampleRate + 0.5));
    if (recorder) {
      unit.recorder.emplace(std::move(*recorder));
    } else {
      write_stderr_line("orvane: virtual audio: ",
                        "devices[" + std::to_string(index) + "].record: " + recorder.error());
      std::lock_guard devices(mutex_);
      devices_[index].recording = false;
    }
  }
  return kAudioHardwareNoError;
}

void VirtualAudioSystem::close_recorder(Unit& unit) {
  if (!unit.recorder) return;
  unit.recorder.reset();  // finishes the file
  // The device may already be gone, so it is looked up before its claim is released.
  std::lock_guard lock(mutex_);
  if (Device* device = find_device(unit.device)) device->recording = false;
}

OSStatus VirtualAudioSystem::start_io(Unit& unit) {
  // A running unit that has no stop pending is left alone.
  if (unit.io && !unit.stop_requested.load()) return kAudioHardwareNoError;
  stop_io(unit);  // a unit its device's loss stopped: its thread has ended or is ending
  auto io = std::make_unique<UnitIo>();
  AudioStreamBasicDescription format{};
  {
    std::lock_guard lock(units_mutex_);
    if (!unit.initialized) return kAudioUnitErr_Uninitialized;
    io->input = unit.input_enabled;
    io->callback = io->input ? unit.input_callback : unit.render_callback;
    if (OSStatus status = read_client_format(unit, format); status != 0) return status;
    std::lock_guard devices(mutex_);
    const Device& device = *find_device(unit.device);
    if (!device.alive) return kAudioHardwareBadDeviceError;
    // Device time resumes from the clock's elapsed time, so a restarted unit continues it instead
    // of beginning at 0.
    io->frames = device.clock->buffer_frames.load();
    io->device_index = static_cast<std::size_t>(device.id - kFirstDeviceId);
    io->start_us = device.clock->elapsed_us.load();
  }
  if (!is_float32_interleaved(format)) return kAudioUnitErr_FormatNotSupported;
  io->channels = format.mChannelsPerFrame;
  io->rate = format.mSampleRate;
  io->buffer.assign(std::size_t(io->frames) * io->channels, 0.0f);
  io->list.mNumberBuffers = 1;
  // Byte size is 4 per sample. For example, 512 frames in stereo give 4096 bytes.
  io->list.mBuffers[0] = {io->channels, static_cast<std::uint32_t>(io->buffer.size() * 4),
                          io->buffer.data()};
  // Cleared before the thread starts, so its loop does not exit at once.
  unit.stop_requested.store(false);
  UnitIo& running = *io;
  unit.io = std::move(io);
  // Only the real clock gets a thread. With a hand-stepped clock, step drives the cycles.
  if (clock_ == IoClock::Real) {
    try {
      // The thread refers to `unit` and `running`, so stop_io joins it before dropping the UnitIo.
      running.thread = std::thread([this, &unit, &running] { run_io_thread(unit, running); });
    } catch (const std::system_error&) {
      unit.io.reset();
      return kAudioHardwareUnspecifiedError;
    }
  }
  return kAudioHardwareNoError;
}

void VirtualAudioSystem::stop_io(Unit& unit) {
  if (!unit.io) return;
  unit.request_stop();
  // Joined before the reset because the thread still uses the UnitIo.
  if (unit.io->thread.joinable()) unit.io->thread.join();
  unit.io.reset();
  // The recorder is flushed but kept, so a restart continues the same file until close_recorder
  // ends it.
  if (unit.recorder) unit.recorder->flush();
}

OSStatus VirtualAudioSystem::AudioOutputUnitStart(AudioUnit handle) {
  const auto unit = share_unit(handle);
  if (!unit) return kAudio_ParamError;
  // A call from the unit's own callback comes during a cycle, so the unit is already running.
  if (current_cycle_ != nullptr && current_cycle_->unit == unit.get()) return kAudioHardwareNoError;
  std::lock_guard control(unit->control);
  return start_io(*unit);
}

OSStatus VirtualAudioSystem::AudioOutputUnitStop(AudioUnit handle) {
  const auto unit = share_unit(handle);
  if (!unit) return kAudio_ParamError;
  // A thread cannot join itself, so the callback only raises the flag, and the I/O loop exits
  // after the cycle.
  if (current_cycle_ != nullptr && current_cycle_->unit == unit.get()) {
    // From the unit's own callback: its I/O ends after this cycle.
    unit->stop_requested.store(true);
    return kAudioHardwareNoError;
  }
  std::lock_guard control(unit->control);
  stop_io(*unit);
  return kAudioHardwareNoError;
}

// ---- cycles -----------------------------------------------------------------------

void VirtualAudioSystem::run_io_thread(Unit& unit, UnitIo& io) {
  // Deadlines are counted from one fixed start, so lateness in one cycle does not accumulate. For
  // example, after 4800 frames at 48000 Hz a deadline falls 100 ms after the start, or 50 ms at
  // speed 2.
  const auto start = std::chrono::steady_clock::now();
  while (!unit.stop_requested.load()) {
    run_cycle(unit, io);
    const auto deadline = start + io_pacing_offset(io.frames_done, io.rate, speed_);
    // Until the next buffer is due, or a stop changes the word.
    for (;;) {
      // The word is read before the stop check, so a change made after the check still reaches the
      // sleep.
      const std::uint32_t seen = unit.pace.current();
      if (unit.stop_requested.load()) break;
      if (!unit.pace.sleep_while_unchanged_until(seen, deadline)) break;
    }
  }
}

void VirtualAudioSystem::run_cycle(Unit& unit, UnitIo& io) {
  Device& device = devices_[io.device_index];  // the scenario entry and the clock need no lock
  DeviceClock& clock = *device.clock;
  const std::int64_t time_us = device_time_us(io.start_us, io.frames_done, io.rate);
  // Device time is compared in microseconds: lostAfterMs 250 triggers at 250000. The exchange
  // raises the loss once per device, whichever of its units gets there first.
  if (device.entry.lost_after_ms && double(time_us) >= *device.entry.lost_after_ms * 1000 &&
      !clock.loss_raised.exchange(true)) {
    lose_device(io.device_index);
  }
  // A stop seen here skips the callback for this cycle.
  if (unit.stop_requested.load()) return;
  // A buffer size changed while running applies from the next buffer on.
  if (const std::uint32_t frames = clock.buffer_frames.load(std::memory_order_relaxed);
      frames != io.frames) {
    io.frames = frames;
    io.buffer.resize(std::size_t(frames) * io.channels);
    // Re-pointed because the resize may move the buffer.
    io.list.mBuffers[0].mData = io.buffer.data();
  }

  // The cycle lives on the stack and is published only until the callback returns.
  const Cycle cycle{this, &unit, &io, time_us};
  current_cycle_ = &cycle;
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp stamp{};
  // The sample time is the number of frames delivered before this buffer.
  stamp.mSampleTime = double(io.frames_done);
  stamp.mHostTime = host_time_ns();
  stamp.mRateScalar = 1;
  stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  const AURenderCallback proc = io.callback.inputProc;
  if (io.input) {
    // Filled before the callback, so AudioUnitRender called inside it finds the captured frames.
    // Input callbacks receive no buffer list.
    unit.source->fill(io.buffer.data(), io.frames, io.channels);
    if (proc != nullptr) {
      proc(io.callback.inputProcRefCon, &flags, &stamp, kHalInputElement, io.frames, nullptr);
    }
  } else {
    // The buffer keeps what the last cycle left in it, as hardware buffers do.
    io.list.mBuffers[0].mDataByteSize = static_cast<std::uint32_t>(io.buffer.size() * 4);
    if (proc != nullptr) {
      proc(io.callback.inputProcRefCon, &flags, &stamp, kHalOutputElement, io.frames, &io.list);
    }
    // Records whatever the callback left in the buffer, all channels interleaved.
    if (unit.recorder) unit.recorder->write(io.buffer.data(), io.buffer.size());
  }
  current_cycle_ = nullptr;
  io.frames_done += io.frames;
  // Moves the device clock to the end of this buffer.
  advance_to(clock.elapsed_us, device_time_us(io.start_us, io.frames_done, io.rate));
}

void VirtualAudioSystem::step(AudioDeviceID device, std::uint32_t cycles) {
  // Has no effect unless the clock is hand-stepped.
  if (clock_ != IoClock::HandStepped) return;
  for (std::uint32_t i = 0; i < cycles; ++i) {
    std::vector<std::shared_ptr<Unit>> units;
    {
      // Takes shared pointers under the lock, so the units stay alive while their cycles run
      // outside it.
      std::lock_guard lock(units_mutex_);
      for (const auto& [handle, unit] : units_) {
        if (unit->device == device) units.push_back(unit);
      }
    }
    // Sorting by handle runs units in the same order on every step, whatever order units_ yields.
    std::sort(units.begin(), units.end(),
              [](const auto& a, const auto& b) { return a->handle < b->handle; });
    for (const auto& unit : units) {
      std::lock_guard control(unit->control);
      // Holds each unit's control lock during its cycle, and skips units that are stopped or
      // stopping.
      if (unit->io && !unit->stop_requested.load()) run_cycle(*unit, *unit->io);
    }
  }
  // Before returning, waits until listeners_ has delivered.
  listeners_.wait_until_delivered();
}

OSStatus VirtualAudioSystem::AudioUnitRender(AudioUnit handle, AudioUnitRenderActionFlags*,
                                             const AudioTimeStamp*, std::uint32_t bus_number,
                                             std::uint32_t frame_count, AudioBufferList* data) {
  // Only inside the unit's own input callback; the cycle is at hand, so no
  // lookup and no lock.
  const Cycle* cycle = current_cycle_;
  // Only a call from this system's current cycle, for this same unit, may render.
  if (cycle == nullptr || cycle->system != this || cycle->unit->handle != handle) {
    return kAudioUnitErr_CannotDoInCurrentContext;
  }
  const UnitIo& io = *cycle->io;
  if (data == nullptr || data->mNumberBuffers < 1) return kAudio_ParamError;
  if (!io.input || bus_number != kHalInputElement) return kAudioUnitErr_InvalidElement;
  // A request smaller than the buffer gets its first frames.
  if (frame_count > io.frames) return kAudioUnitErr_TooManyFramesToProcess;
  const std::size_t bytes = std::size_t(frame_count) * io.channels * sizeof(float);
  AudioBuffer& out = data->mBuffers[0];
  if (out.mData == nullptr) {
    // Lends the unit's buffer, which stays valid until the next cycle changes it.
    out.mData =
        const_cast<float*>(io.buffer.data());  // the unit's own buffer, as CoreAudio lends it
  } else {
    if (out.mDataByteSize < bytes) return kAudio_ParamError;
    std::memcpy(out.mData, io.buffer.data(), bytes);
  }
  out.mNumberChannels = io.channels;
  out.mDataByteSize = static_cast<std::uint32_t>(bytes);
  return kAudioHardwareNoError;
}

kern_return_t VirtualAudioSystem::mach_timebase_info(mach_timebase_info_data_t* info) {
  if (info == nullptr) return KERN_INVALID_ARGUMENT;
  // Outside a cycle, the call always succeeds.
  if (const Cycle* cycle = current_cycle_; cycle != nullptr && cycle->system == this) {
    const Device& device = devices_[cycle->io->device_index];
    const auto& fails_after = device.entry.timebase_fails_after_ms;
    // Fails once per device, on the first call in a cycle at or after the configured device time.
    // For example, 100 ms means a time_us of 100000.
    if (fails_after && double(cycle->time_us) >= *fails_after * 1000 &&
        !device.clock->timebase_failed.exchange(true)) {
      return KERN_FAILURE;
    }
  }
  *info = {1, 1};  // host time counts nanoseconds
  return KERN_SUCCESS;
}

}  // namespace orvane
