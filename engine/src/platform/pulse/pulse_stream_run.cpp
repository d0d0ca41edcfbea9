/*
 * Runs a unit as a libpulse record or playback stream. open calls connect, which checks the format
 * and makes and connects the stream under the loop's lock, then waits unlocked until on_state
 * reports ready or failed. Capture flows from on_read to gather, which runs the procedure once per
 * full buffer. Playback's on_write renders whole buffers.
 */
#include "platform/pulse/pulse_stream_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace orvane {

namespace {

// How long the server may take to start a stream.
constexpr std::chrono::seconds kStartTimeout{5};
// Playback buffers of about 10 ms, and the server asked to hold four.
constexpr double kPlaybackBuffersPerSecond = 100;
constexpr std::uint32_t kPlaybackBuffersHeld = 4;
constexpr std::uint32_t kUnset = static_cast<std::uint32_t>(-1);

}  // namespace

std::expected<std::unique_ptr<PulseAudioSystem::StreamRun>, OSStatus>
PulseAudioSystem::StreamRun::open(PulseAudioSystem& system, std::shared_ptr<PulseContext> context,
                                  Unit& unit, UnitIo& io, const std::string& device_name) {
  std::unique_ptr<StreamRun> run(new StreamRun(system, std::move(context), unit, io));
  if (OSStatus status = run->connect(device_name); status != 0) return std::unexpected(status);
  StreamRun& made = *run;
  // A timeout and a failure before ready both end here as a bad device; returning drops run, whose
  // destructor disconnects the stream.
  if (!wait_until(
          made.state_word_, [&] { return made.ready_.load() || made.failed_.load(); },
          std::chrono::steady_clock::now() + kStartTimeout) ||
      !made.ready_.load()) {
    return std::unexpected(kAudioHardwareBadDeviceError);
  }
  return run;
}

OSStatus PulseAudioSystem::StreamRun::connect(const std::string& device_name) {
  const Libpulse& pulse = system_.pulse_;
  const double rate = io_.rate;
  // Rejects a fractional rate such as 44100.5, a rate outside 1..PA_RATE_MAX, and zero or too many
  // channels before the server is involved.
  if (!(rate >= 1 && rate <= PA_RATE_MAX) || rate != std::floor(rate) || io_.channels == 0 ||
      io_.channels > PA_CHANNELS_MAX) {
    return kAudioUnitErr_FormatNotSupported;
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate),
                            static_cast<std::uint8_t>(io_.channels)};
  pa_channel_map map;
  pulse.pa_channel_map_init_extend(&map, io_.channels, PA_CHANNEL_MAP_DEFAULT);
  if (!io_.input) {
    // Playback picks its own buffer of lround(rate / 100) frames, at least one: 44100 Hz gives
    // 441, and a rate of 40 gives 1 instead of 0.
    io_.set_frames(std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(rate / kPlaybackBuffersPerSecond))));
  }
  const auto buffer_bytes = static_cast<std::uint32_t>(io_.buffer.size() * sizeof(float));
  // Streams never move: a device that goes away is a loss, not a new device.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);

  std::lock_guard lock(context_->mainloop());
  // A connection that already failed gets no stream; stream_ stays null and the destructor does
  // nothing.
  if (context_->lost()) return kAudioHardwareBadDeviceError;
  stream_ = pulse.pa_stream_new(context_->get(), io_.input ? "Orvane capture" : "Orvane playback",
                                &spec, &map);
  if (stream_ == nullptr) return kAudioUnitErr_FormatNotSupported;
  pulse.pa_stream_set_state_callback(stream_, &StreamRun::on_state, this);
  int connected;
  if (io_.input) {
    pulse.pa_stream_set_read_callback(stream_, &StreamRun::on_read, this);
    // Record sets only fragsize, the last field, to one buffer; the server picks the rest.
    const pa_buffer_attr attributes{kUnset, kUnset, kUnset, kUnset, buffer_bytes};
    connected = pulse.pa_stream_connect_record(stream_, device_name.c_str(), &attributes, flags);
  } else {
    pulse.pa_stream_set_write_callback(stream_, &StreamRun::on_write, this);
    // Playback sets tlength to four buffers and minreq to one; maxlength and prebuf are left to
    // the server.
    const pa_buffer_attr attributes{kUnset, buffer_bytes * kPlaybackBuffersHeld, kUnset,
                                    buffer_bytes, kUnset};
    connected = pulse.pa_stream_connect_playback(stream_, device_name.c_str(), &attributes, flags,
                                                 nullptr, nullptr);
  }
  return connected < 0 ? kAudioHardwareBadDeviceError : kAudioHardwareNoError;
}

PulseAudioSystem::StreamRun::~StreamRun() {
  if (stream_ == nullptr) return;
  const Libpulse& pulse = system_.pulse_;
  // Callbacks run with this lock held, so taking it waits out a running one. Clearing them first
  // keeps any later one from reaching a destroyed run.
  std::lock_guard lock(context_->mainloop());
  pulse.pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pulse.pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pulse.pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pulse.pa_stream_disconnect(stream_);
  pulse.pa_stream_unref(stream_);
}

void PulseAudioSystem::StreamRun::on_state(pa_stream* stream, void* data) {
  auto& self = *static_cast<StreamRun*>(data);
  switch (self.system_.pulse_.pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      self.ready_.store(true);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      self.failed_.store(true);
      // A stream that ends after it ran is reported to the system; one that fails while starting
      // only reaches open's wait.
      if (self.ready_.load()) self.system_.events_.raise(self.system_.events_.stream_ended);
      break;
    default:
      return;
  }
  wake_all(self.state_word_);
}

void PulseAudioSystem::StreamRun::on_read(pa_stream* stream, std::size_t, void* data) {
  auto& self = *static_cast<StreamRun*>(data);
  const Libpulse& pulse = self.system_.pulse_;
  for (;;) {
    const void* fragment = nullptr;
    std::size_t bytes = 0;
    // A failed peek or an empty queue ends the drain without a drop.
    if (pulse.pa_stream_peek(stream, &fragment, &bytes) < 0 || bytes == 0) return;
    if (!self.unit_.stop_requested.load()) self.gather(fragment, bytes);
    pulse.pa_stream_drop(stream);
  }
}

void PulseAudioSystem::StreamRun::gather(const void* data, std::size_t bytes) {
  auto* buffer = reinterpret_cast<unsigned char*>(io_.buffer.data());
  const std::size_t buffer_bytes = io_.buffer.size() * sizeof(float);
  const auto* from = static_cast<const unsigned char*>(data);
  while (bytes > 0) {
    // Fills at most to the buffer's end. With 3840-byte buffers, 3000 bytes gathered and a
    // 2000-byte fragment, 840 bytes complete one buffer and run the procedure, then 1160 start the
    // next.
    const std::size_t taken = std::min(bytes, buffer_bytes - gathered_);
    if (from != nullptr) {
      std::memcpy(buffer + gathered_, from, taken);
      from += taken;
    } else {
      std::memset(buffer + gathered_, 0, taken);
    }
    gathered_ += taken;
    bytes -= taken;
    if (gathered_ == buffer_bytes) {
      gathered_ = 0;
      system_.run_callback(unit_, io_);
    }
  }
}

void PulseAudioSystem::StreamRun::on_write(pa_stream* stream, std::size_t bytes, void* data) {
  auto& self = *static_cast<StreamRun*>(data);
  UnitIo& io = self.io_;
  const std::size_t buffer_bytes = io.buffer.size() * sizeof(float);
  while (bytes > 0) {
    if (self.unit_.stop_requested.load()) {
      std::fill(io.buffer.begin(), io.buffer.end(), 0.0f);
    } else {
      self.system_.run_callback(self.unit_, io);
    }
    self.system_.pulse_.pa_stream_write(stream, io.buffer.data(), buffer_bytes, nullptr, 0,
                                        PA_SEEK_RELATIVE);
    // Only whole buffers are written, so the request is rounded up: 5000 bytes asked with
    // 3840-byte buffers writes two buffers, 7680 bytes. The min keeps bytes from wrapping below
    // zero.
    bytes -= std::min(bytes, buffer_bytes);
  }
}

}  // namespace orvane
