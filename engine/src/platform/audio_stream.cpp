#include "platform/audio_stream.h"

#include <cstring>
#include <new>
#include <span>

#include "platform/core_audio_access.h"
#include "platform/device_reads.h"
#include "platform/rate_switch.h"
#include "platform/stream_core.h"
#include "platform/stream_errors.h"
#include "platform/stream_format.h"
#include "realtime.h"

namespace orvane {

namespace {

// What the platform gets back for a cycle whose host clock could not be read.
constexpr OSStatus kHostClockUnreadable = -1500;

// Where the client side of each direction's stream format lives on a HAL
// output unit: captured audio leaves element 1 on its output scope, played
// audio enters element 0 on its input scope.
struct ClientSide {
  AudioUnitScope scope;
  AudioUnitElement element;
  AudioUnitPropertyID callback_property;
  AudioUnitScope callback_scope;
};
constexpr ClientSide kInputSide{kAudioUnitScope_Output, kHalInputElement,
                                kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global};
constexpr ClientSide kOutputSide{kAudioUnitScope_Input, kHalOutputElement,
                                 kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input};

// Hands `fill` the bytes of every buffer of a render call that has any; a
// buffer without data is left alone.
template <typename Fill>
void fill_each_buffer(std::span<AudioBuffer> buffers, Fill&& fill) {
  for (AudioBuffer& buffer : buffers) {
    if (buffer.mData != nullptr) fill(buffer.mData, std::size_t{buffer.mDataByteSize});
  }
}

std::unexpected<std::string> failed(OSStatus status) {
  return std::unexpected(platform_status_text(status));
}

template <typename T>
OSStatus set_unit_property(CoreAudio& system, AudioUnit unit, AudioUnitPropertyID property,
                           AudioUnitScope scope, AudioUnitElement element, const T& value) {
  return system.AudioUnitSetProperty(unit, property, scope, element, &value, sizeof value);
}

OSStatus read_client_format(CoreAudio& system, AudioUnit unit, const ClientSide& side,
                            AudioStreamBasicDescription& format) {
  std::uint32_t size = sizeof format;
  OSStatus status = system.AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, side.scope,
                                                side.element, &format, &size);
  if (status == 0 && size < sizeof format) status = kAudioHardwareBadPropertySizeError;
  return status;
}

// The steps both directions share once the unit is open: format, the
// direction's own settings, callback, initialize, the format check, loss
// routing, device watch, start.
template <typename Configure>
std::expected<void, std::string> finish_build(StreamCore& core, Direction direction,
                                              const ClientSide& side, double sample_rate,
                                              std::uint32_t channels, AURenderCallback proc,
                                              Configure configure_direction) {
  CoreAudio& system = *core.system;
  const AudioUnit unit = core.unit->get();
  const AudioStreamBasicDescription format = float32_interleaved_format(sample_rate, channels);
  if (OSStatus status = set_unit_property(system, unit, kAudioUnitProperty_StreamFormat, side.scope,
                                          side.element, format);
      status != 0) {
    return failed(status);
  }
  if (OSStatus status = configure_direction(system, unit); status != 0) return failed(status);
  const AURenderCallbackStruct callback{proc, &core};
  if (OSStatus status = set_unit_property(system, unit, side.callback_property, side.callback_scope,
                                          side.element, callback);
      status != 0) {
    return failed(status);
  }
  if (OSStatus status = system.AudioUnitInitialize(unit); status != 0) return failed(status);
  core.initialized = true;
  AudioStreamBasicDescription granted{};
  if (OSStatus status = read_client_format(system, unit, side, granted); status != 0) {
    return failed(status);
  }
  if (!is_float32_interleaved(granted) || granted.mChannelsPerFrame != channels) {
    return std::unexpected(std::string(kConfigurationNotSupportedText));
  }

  // A failed read of the default device counts as another device.
  core.loss_reported = default_device(system, direction) != core.device;
  auto watch = DeviceWatch::start(
      core.system, core.device, [&core] { core.handle_device_loss(); },
      [&core] { core.report_io_failures(); });
  if (!watch) return std::unexpected(std::move(watch.error()));
  core.watch = std::move(*watch);

  std::lock_guard lock(core.state_mutex);
  if (OSStatus status = system.AudioOutputUnitStart(unit); status != 0) return failed(status);
  core.unit_running = true;
  return {};
}

}  // namespace

// ---- the core -------------------------------------------------------------------------

StreamCore::StreamCore(std::shared_ptr<CoreAudio> audio_system, AudioDeviceID stream_device,
                       StreamErrorCallback on_error, StopNowAction stop_now_,
                       DefaultDeviceLossCallback on_default_device_loss_)
    : system(std::move(audio_system)),
      device(stream_device),
      stop_now(std::move(stop_now_)),
      errors(std::move(on_error)),
      on_default_device_loss(std::move(on_default_device_loss_)) {}

StreamCore::~StreamCore() { release(); }

std::expected<void, std::string> StreamCore::play() {
  std::lock_guard lock(state_mutex);
  if (unit_running) return {};
  if (OSStatus status = system->AudioOutputUnitStart(unit->get()); status != 0) {
    return std::unexpected(backend_specific_text(describe_status(status)));
  }
  unit_running = true;
  return {};
}

void StreamCore::release() {
  releasing.store(true);
  if (unit) {
    std::lock_guard lock(state_mutex);
    system->AudioOutputUnitStop(unit->get());  // also after a loss stopped it: joins its I/O
    unit_running = false;
  }
  // No failure is raised any more; the handler may have reported some of them.
  watch.reset();  // the handler has finished and will not run again
  // The rest are reported here, so that none is lost and none comes after release.
  report_io_failures();
  if (!unit) return;
  if (initialized) system->AudioUnitUninitialize(unit->get());
  initialized = false;
  unit.reset();  // disposed of
}

void StreamCore::handle_device_loss() {
  if (releasing.load()) return;
  {
    std::unique_lock lock(state_mutex, std::try_to_lock);
    if (lock.owns_lock() && unit_running) {
      system->AudioOutputUnitStop(unit->get());  // a failed stop is ignored
      unit_running = false;
    }
  }
  if (loss_reported) {
    errors.report(kDeviceNotAvailableText);
  } else if (on_default_device_loss) {
    on_default_device_loss();
  }
}

kern_return_t StreamCore::read_host_clock() {
  mach_timebase_info_data_t timebase{};
  return system->mach_timebase_info(&timebase);
}

void StreamCore::fail_on_io_thread(kern_return_t status) {
  if (stop_now) stop_now();
  io_failures.raise(status);
  if (watch) watch->wake();  // without one, release reports it
}

void StreamCore::report_io_failures() {
  while (const std::optional<kern_return_t> status = io_failures.take()) {
    errors.report(backend_specific_text("the host clock's timebase cannot be read (kern_return_t " +
                                        std::to_string(*status) + ")"));
  }
}

OSStatus StreamCore::adapt_input_buffer(std::uint32_t frames) noexcept {
  try {
    AudioStreamBasicDescription format{};
    if (OSStatus status = read_client_format(*system, unit->get(), kInputSide, format);
        status != 0) {
      return status;
    }
    if (!is_float32_interleaved(format)) return kAudioUnitErr_FormatNotSupported;
    input_buffer.resize(std::size_t(frames) * format.mChannelsPerFrame);
    input_channels = format.mChannelsPerFrame;
    input_frames = frames;
    return kAudioHardwareNoError;
  } catch (const std::bad_alloc&) {
    // Out of memory the buffer is skipped, as after a failed read; the next one tries again.
    return kAudio_MemFullError;
  }
}

OSStatus StreamCore::input_proc(void* context, AudioUnitRenderActionFlags* flags,
                                const AudioTimeStamp* stamp, std::uint32_t, std::uint32_t frames,
                                AudioBufferList*) noexcept ORVANE_NONBLOCKING {
  auto& core = *static_cast<StreamCore*>(context);
  if (frames != core.input_frames) {
    // Deliberate: a new device buffer size re-reads the format and resizes, once per change.
    const RealtimeExemption exempt;
    if (OSStatus status = core.adapt_input_buffer(frames); status != 0) return status;
  }
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {core.input_channels,
                      static_cast<std::uint32_t>(core.input_buffer.size() * sizeof(float)),
                      core.input_buffer.data()};
  if (OSStatus status = core.system->AudioUnitRender(core.unit->get(), flags, stamp,
                                                     kHalInputElement, frames, &list);
      status != 0) {
    return status;
  }
  if (const kern_return_t clock = core.read_host_clock(); clock != KERN_SUCCESS) {
    core.fail_on_io_thread(clock);
    return kHostClockUnreadable;
  }
  core.on_data(list.mBuffers[0].mData, list.mBuffers[0].mDataByteSize);
  return kAudioHardwareNoError;
}

OSStatus StreamCore::render_proc(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                 std::uint32_t, std::uint32_t,
                                 AudioBufferList* data) noexcept ORVANE_NONBLOCKING {
  auto& core = *static_cast<StreamCore*>(context);
  if (data == nullptr) return kAudio_ParamError;
  const auto buffers = std::span(data->mBuffers, data->mNumberBuffers);
  if (const kern_return_t clock = core.read_host_clock(); clock != KERN_SUCCESS) {
    // Silence rather than whatever the buffer last held, before anyone hears of it.
    fill_each_buffer(buffers, [](void* bytes, std::size_t size) { std::memset(bytes, 0, size); });
    core.fail_on_io_thread(clock);
    return kHostClockUnreadable;
  }
  fill_each_buffer(buffers, core.on_render);
  return kAudioHardwareNoError;
}

// ---- the handle ---------------------------------------------------------------------

AudioStream::AudioStream(std::unique_ptr<StreamCore> core) : core_(std::move(core)) {}
AudioStream::AudioStream(AudioStream&&) noexcept = default;
AudioStream& AudioStream::operator=(AudioStream&&) noexcept = default;
AudioStream::~AudioStream() = default;

std::expected<void, std::string> AudioStream::play() { return core_->play(); }

void AudioStream::release() { core_.reset(); }

std::expected<AudioStream, std::string> AudioStream::build_input(
    const InputStreamSettings& settings, InputDataCallback on_data, StreamErrorCallback on_error,
    StopNowAction stop_now, DefaultDeviceLossCallback on_default_device_loss) {
  std::shared_ptr<CoreAudio> system = core_audio();
  if (auto switched = switch_nominal_rate(system, settings.device, settings.sample_rate);
      !switched) {
    return std::unexpected(std::move(switched.error()));
  }
  auto core = std::make_unique<StreamCore>(system, settings.device, std::move(on_error),
                                           std::move(stop_now), std::move(on_default_device_loss));
  core->on_data = std::move(on_data);
  // Sized now, so that the first buffer of a fixed size allocates nothing.
  core->input_buffer.assign(std::size_t(settings.buffer_frames) * settings.channels, 0.0f);
  core->input_frames = settings.buffer_frames;
  core->input_channels = settings.channels;
  auto unit = HalUnit::open(*system, settings.device, Direction::Input);
  if (!unit) return failed(unit.error());
  core->unit.emplace(std::move(*unit));
  const std::uint32_t frames = settings.buffer_frames;
  auto built =
      finish_build(*core, Direction::Input, kInputSide, settings.sample_rate, settings.channels,
                   &StreamCore::input_proc, [frames](CoreAudio& audio, AudioUnit au) {
                     return set_unit_property(audio, au, kAudioDevicePropertyBufferFrameSize,
                                              kAudioUnitScope_Global, 0, frames);
                   });
  if (!built) return std::unexpected(std::move(built.error()));
  return AudioStream(std::move(core));
}

std::expected<AudioStream, std::string> AudioStream::build_output(
    const OutputStreamSettings& settings, OutputRenderCallback on_render,
    StreamErrorCallback on_error, StopNowAction stop_now,
    DefaultDeviceLossCallback on_default_device_loss) {
  std::shared_ptr<CoreAudio> system = core_audio();
  auto core = std::make_unique<StreamCore>(system, settings.device, std::move(on_error),
                                           std::move(stop_now), std::move(on_default_device_loss));
  core->on_render = std::move(on_render);
  auto unit = HalUnit::open(*system, settings.device, Direction::Output);
  if (!unit) return failed(unit.error());
  core->unit.emplace(std::move(*unit));
  // The device's own buffer size: nothing to set for this direction.
  auto built = finish_build(*core, Direction::Output, kOutputSide, settings.sample_rate,
                            settings.channels, &StreamCore::render_proc,
                            [](CoreAudio&, AudioUnit) { return kAudioHardwareNoError; });
  if (!built) return std::unexpected(std::move(built.error()));
  return AudioStream(std::move(core));
}

}  // namespace orvane
