// The I/O half of the audio model: starting and stopping units, the callback
// of each cycle, and the render call that the input procedure makes in it.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/model/model_unit.h"
#include "platform/stream_format.h"

namespace orvane {

// The cycle whose callback is running on this thread. run_callback sets it only around the
// callback, which lets AudioUnitRender, start and stop recognise calls made from a unit's own
// callback.
thread_local const AudioModel::Cycle* AudioModel::current_cycle_ = nullptr;

namespace {

// Nanoseconds of steady_clock, matching the 1:1 timebase that mach_timebase_info reports below.
std::uint64_t host_time_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// ---- unit life ------------------------------------------------------------------

OSStatus AudioModel::read_client_format(const Unit& unit, AudioStreamBasicDescription& format) {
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

std::expected<std::unique_ptr<AudioModel::UnitAttachment>, OSStatus> AudioModel::attach_unit(
    Unit&, AudioDeviceID, const AudioStreamBasicDescription&) {
  return nullptr;
}

OSStatus AudioModel::prepare_io(Unit& unit) {
  AudioStreamBasicDescription format{};
  AudioDeviceID device = kAudioObjectUnknown;
  {
    std::lock_guard lock(units_mutex_);
    // A unit with no current device cannot be initialized. An already initialized unit returns
    // success, so a repeated Initialize does nothing.
    if (unit.device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
    if (unit.initialized) return kAudioHardwareNoError;
    if (OSStatus status = read_client_format(unit, format); status != 0) return status;
    // The device ID is copied out so that attach_unit can run after units_mutex_ is released.
    device = unit.device;
  }
  // Outside the locks: a system may open files here.
  auto attachment = attach_unit(unit, device, format);
  if (!attachment) return attachment.error();
  unit.attachment = std::move(*attachment);
  // Retaken only to publish the flag, which property writes check under this mutex before changing
  // the device or EnableIO.
  std::lock_guard lock(units_mutex_);
  unit.initialized = true;
  return kAudioHardwareNoError;
}

OSStatus AudioModel::start_io(Unit& unit) {
  // A unit that is running and has not been asked to stop is left as it is.
  if (unit.io && !unit.stop_requested.load()) return kAudioHardwareNoError;
  stop_io(unit);  // a unit its device's loss stopped: its I/O has ended or is ending
  auto io = std::make_unique<UnitIo>();
  AudioStreamBasicDescription format{};
  {
    std::lock_guard lock(units_mutex_);
    if (!unit.initialized) return kAudioUnitErr_Uninitialized;
    io->input = unit.input_enabled;
    io->callback = io->input ? unit.input_callback : unit.render_callback;
    if (OSStatus status = read_client_format(unit, format); status != 0) return status;
    // Lock order is units_mutex_ then mutex_, the same as read_unit's device reads.
    std::lock_guard devices(mutex_);
    Device& device = *find_device(unit.device);
    // A device that has gone away refuses the start.
    if (!device.alive) return kAudioHardwareBadDeviceError;
    io->frames = device.buffer_frames.load();
    io->device = &device;
  }
  // Only interleaved float32 client formats can run. This check needs no lock because the format
  // was copied out.
  if (!is_float32_interleaved(format)) return kAudioUnitErr_FormatNotSupported;
  io->channels = format.mChannelsPerFrame;
  io->rate = format.mSampleRate;
  io->list.mNumberBuffers = 1;
  // set_frames sizes the buffer from channels, so channels must be set first. For example, 512
  // frames at 2 channels gives 1024 floats, or 4096 bytes.
  io->set_frames(io->frames);
  // Cleared before the I/O begins, so a stop requested earlier is not taken as a stop of this run.
  unit.stop_requested.store(false);
  unit.io = std::move(io);
  // The run is given *unit.io. If the start fails, io is dropped again so the unit reads as
  // stopped.
  auto run = run_unit(unit, *unit.io);
  if (!run) {
    unit.io.reset();
    return run.error();
  }
  unit.run = std::move(*run);
  return kAudioHardwareNoError;
}

void AudioModel::stop_io(Unit& unit) {
  if (!unit.io) return;
  // The stop is requested before the run is dropped. io goes last because the run was started on
  // it.
  unit.request_stop();
  unit.run.reset();  // the I/O has ended
  unit.io.reset();
}

void AudioModel::release_io(Unit& unit) {
  stop_io(unit);
  // The attachment is dropped only after the I/O has ended.
  unit.attachment.reset();
  std::lock_guard lock(units_mutex_);
  unit.initialized = false;
}

OSStatus AudioModel::AudioOutputUnitStart(AudioUnit handle) {
  const auto unit = share_unit(handle);
  if (!unit) return kAudio_ParamError;
  // A start from within the unit's own callback returns success at once. It neither takes
  // `control` nor restarts anything.
  if (current_cycle_ != nullptr && current_cycle_->unit == unit.get()) return kAudioHardwareNoError;
  std::lock_guard control(unit->control);
  return start_io(*unit);
}

OSStatus AudioModel::AudioOutputUnitStop(AudioUnit handle) {
  const auto unit = share_unit(handle);
  if (!unit) return kAudio_ParamError;
  if (current_cycle_ != nullptr && current_cycle_->unit == unit.get()) {
    // From the unit's own callback: its I/O ends after this cycle.
    unit->stop_requested.store(true);
    return kAudioHardwareNoError;
  }
  std::lock_guard control(unit->control);
  stop_io(*unit);
  return kAudioHardwareNoError;
}

std::vector<std::shared_ptr<AudioModel::Unit>> AudioModel::units_of(AudioDeviceID device) {
  std::vector<std::shared_ptr<Unit>> units;
  {
    std::lock_guard lock(units_mutex_);
    for (const auto& [handle, unit] : units_) {
      if (unit->device == device) units.push_back(unit);
    }
  }
  // Sorted by handle. Handles come from an increasing counter, so this is also creation order.
  std::sort(units.begin(), units.end(),
            [](const auto& a, const auto& b) { return a->handle < b->handle; });
  return units;
}

// ---- cycles -----------------------------------------------------------------------

void AudioModel::run_callback(Unit& unit, UnitIo& io) {
  // The cycle lives on this stack frame and is reachable through current_cycle_ only while the
  // callback runs.
  const Cycle cycle{this, &unit, &io};
  current_cycle_ = &cycle;
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp stamp{};
  // Counts the frames of all earlier cycles. After three cycles of 512 frames it reads 1536.
  stamp.mSampleTime = double(io.frames_done);
  stamp.mHostTime = host_time_ns();
  stamp.mRateScalar = 1;
  stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  if (const AURenderCallback proc = io.callback.inputProc; proc != nullptr) {
    if (io.input) {
      // An input callback gets no buffer list. It pulls the captured frames through
      // AudioUnitRender.
      proc(io.callback.inputProcRefCon, &flags, &stamp, kHalInputElement, io.frames, nullptr);
    } else {
      // The buffer keeps what the last cycle left in it, as hardware buffers do.
      io.list.mBuffers[0].mDataByteSize = static_cast<std::uint32_t>(io.buffer.size() * 4);
      proc(io.callback.inputProcRefCon, &flags, &stamp, kHalOutputElement, io.frames, &io.list);
    }
  }
  // Cleared after the callback returns, so later calls on this thread are not treated as being
  // inside a cycle.
  current_cycle_ = nullptr;
  io.frames_done += io.frames;
}

OSStatus AudioModel::AudioUnitRender(AudioUnit handle, AudioUnitRenderActionFlags*,
                                     const AudioTimeStamp*, std::uint32_t bus_number,
                                     std::uint32_t frame_count, AudioBufferList* data) {
  // Only inside the unit's own input callback; the cycle is at hand, so no
  // lookup and no lock.
  const Cycle* cycle = current_cycle_;
  // The model and the handle must both match, so a callback cannot render through another unit or
  // another model.
  if (cycle == nullptr || cycle->system != this || cycle->unit->handle != handle) {
    return kAudioUnitErr_CannotDoInCurrentContext;
  }
  const UnitIo& io = *cycle->io;
  if (data == nullptr || data->mNumberBuffers < 1) return kAudio_ParamError;
  if (!io.input || bus_number != kHalInputElement) return kAudioUnitErr_InvalidElement;
  // Fewer frames than a cycle holds is allowed. Asking for 256 of 512 gives the first 256 frames.
  if (frame_count > io.frames) return kAudioUnitErr_TooManyFramesToProcess;
  const std::size_t bytes = std::size_t(frame_count) * io.channels * sizeof(float);
  AudioBuffer& out = data->mBuffers[0];
  if (out.mData == nullptr) {
    // With no caller buffer, the caller gets a pointer into the unit's own buffer for this cycle.
    out.mData =
        const_cast<float*>(io.buffer.data());  // the unit's own buffer, as CoreAudio lends it
  } else {
    // The caller's buffer must hold the whole request. For 256 frames at 2 channels that is 256 ×
    // 2 × 4 = 2048 bytes.
    if (out.mDataByteSize < bytes) return kAudio_ParamError;
    std::memcpy(out.mData, io.buffer.data(), bytes);
  }
  out.mNumberChannels = io.channels;
  out.mDataByteSize = static_cast<std::uint32_t>(bytes);
  return kAudioHardwareNoError;
}

kern_return_t AudioModel::mach_timebase_info(mach_timebase_info_data_t* info) {
  if (info == nullptr) return KERN_INVALID_ARGUMENT;
  *info = {1, 1};  // host time counts nanoseconds
  return KERN_SUCCESS;
}

}  // namespace orvane
