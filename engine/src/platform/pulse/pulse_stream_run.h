// A started unit of the sound-server system: a record or playback stream on
// the server, at the unit's own rate and channel count, whose callbacks run
// the unit's procedure on the connection's main loop thread.
//
// Capture: the server's fragments are gathered into whole buffers of the
// unit's size, so the input procedure always gets exactly that many frames.
// Playback: the render procedure fills what the server asks for in buffers
// of about 10 ms, and the server is asked to keep only a few of them.
//
// Loop thread: the callbacks copy, call the procedure and hand the result to
// libpulse; they take no lock of ours and wait for nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/model/model_unit.h"
#include "platform/pulse/pulse_audio_system.h"

namespace orvane {

class PulseAudioSystem::StreamRun final : public UnitRun {
 public:
  // Opens the stream on the server device `device_name` and returns once the
  // server runs it; the status says why not.
  static std::expected<std::unique_ptr<StreamRun>, OSStatus> open(
      PulseAudioSystem& system, std::shared_ptr<PulseContext> context, Unit& unit, UnitIo& io,
      const std::string& device_name);
  // Closes the stream: no callback of it runs once this returns.
  ~StreamRun() override;

  // The server ended the stream after it ran: its device went away, or the
  // server dropped the stream alone.
  bool ended() const { return failed_.load() && ready_.load(); }

 private:
  StreamRun(PulseAudioSystem& system, std::shared_ptr<PulseContext> context, Unit& unit, UnitIo& io)
      : system_(system), context_(std::move(context)), unit_(unit), io_(io) {}

  OSStatus connect(const std::string& device_name);
  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  // Loop thread: adds `bytes` captured bytes (silence for a hole, when
  // `data` is null) and runs the procedure for each buffer they complete.
  void gather(const void* data, std::size_t bytes);

  PulseAudioSystem& system_;
  const std::shared_ptr<PulseContext> context_;
  Unit& unit_;
  UnitIo& io_;
  pa_stream* stream_ = nullptr;  // made and released under the loop's lock
  std::size_t gathered_ = 0;     // bytes of io_.buffer filled so far; loop thread
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  WakeWord state_word_;
};

}  // namespace orvane
