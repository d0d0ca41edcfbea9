// The sound-server audio system: the audio model over the sinks and sources
// of the desktop's sound server (PulseAudio, or PipeWire's pulse server),
// reached through libpulse on one connection for the whole process. Every
// sink is an output device and every source an input device, monitors of
// sinks included; a started unit's I/O is a server stream whose callbacks
// run the unit's procedure on the connection's main loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/model/audio_model.h"
#include "platform/pulse/libpulse.h"
#include "platform/pulse/pulse_context.h"
#include "platform/pulse/pulse_mainloop.h"
#include "platform/pulse/server_devices.h"

namespace orvane {

class PulseAudioSystem final : public AudioModel {
 public:
  // Loads libpulse and connects to the server within `timeout`. With
  // `must_connect` a server that cannot be reached fails the open; without
  // it the system starts with no devices and connects at the next read of
  // the device list. Fails when libpulse cannot be loaded.
  static std::expected<std::shared_ptr<PulseAudioSystem>, std::string> open(
      std::chrono::steady_clock::duration timeout, bool must_connect);
  // Stops every unit, then the event thread, the connection and its loop.
  ~PulseAudioSystem() override;

 private:
  class StreamRun;

  explicit PulseAudioSystem(Libpulse pulse) : pulse_(pulse) {}

  // Reads the server's devices afresh, connecting first when there is no
  // connection; the model follows what it read.
  void refresh_devices() override;
  std::expected<std::unique_ptr<UnitRun>, OSStatus> run_unit(Unit& unit, UnitIo& io) override;

  // Callers hold refresh_mutex_. A reading asks the server for its defaults
  // first, and for every sink and source only when an event has come since
  // the last full reading: the server sends its events before the answer to
  // a later request, so the model is then as current as a full reading. A
  // reading right after another, with no event between, is the same one:
  // the reads of one listing share it.
  bool connect(std::chrono::steady_clock::duration timeout);
  void read_server();
  void apply(const ServerSnapshot& snapshot);
  void apply_defaults(const ServerSnapshot& snapshot);
  void lose_every_device();
  // A device the model knows no more: lost.
  void forget(const ServerDeviceKey& key);
  // The connection that streams open on; null when there is none.
  std::shared_ptr<PulseContext> current_context();
  std::optional<std::string> server_name_of(AudioDeviceID device);

  // What the server tells us, handled off the loop's thread, where the
  // model's locks may be waited on.
  void handle_server_events();
  // A stream the server ended while its device stays (dropped by the
  // server alone) is opened again, so that its unit plays on; a device that
  // refuses the new stream is lost to us. Event thread, after a reading.
  void reopen_ended_streams();

  const Libpulse pulse_;
  std::unique_ptr<PulseMainloop> mainloop_;
  ServerEvents events_;

  // One reading of the server at a time, held across its round trip; never
  // taken on the loop's thread. Guards the live devices as last read.
  std::mutex refresh_mutex_;
  std::map<ServerDeviceKey, ServerDevice> known_;
  std::map<ServerDeviceKey, AudioDeviceID> ids_;
  // The connection's event count when its devices were last read in full;
  // none before the first reading.
  std::optional<std::uint64_t> events_read_;
  // When the last reading asked the server; none before the first.
  std::optional<std::chrono::steady_clock::time_point> last_asked_;

  std::mutex context_mutex_;  // brief: guards the two below, for the units' starts
  std::shared_ptr<PulseContext> context_;
  std::map<AudioDeviceID, std::string> server_names_;  // the live devices' names on the server

  std::thread event_thread_;  // last: started once the rest exists
};

}  // namespace orvane
