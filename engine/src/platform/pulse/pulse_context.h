// Our one connection to the sound server: a libpulse context on the
// threaded main loop, subscribed to the server's sink, source and server
// events. Its callbacks, on the loop's thread, only store and wake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/pulse/pulse_mainloop.h"
#include "platform/pulse/server_devices.h"
#include "wake_word.h"

namespace orvane {

// What the server told the connection since the system last looked: raised
// on the loop's thread, taken by the system's event thread.
struct ServerEvents {
  std::atomic<bool> devices_changed{false};
  std::atomic<bool> connection_lost{false};
  std::atomic<bool> stream_ended{false};  // a running stream of ours, by the server
  std::atomic<bool> stopping{false};      // the system's own: its event thread ends
  WakeWord word;

  void raise(std::atomic<bool>& event) {
    event.store(true);
    wake_all(word);
  }
};

class PulseContext {
 public:
  // Connects to the server that libpulse finds (PULSE_SERVER, the user's
  // default socket), never starting one, and waits until the connection is
  // ready, subscribed, or `deadline` has passed.
  static std::expected<std::shared_ptr<PulseContext>, std::string> connect(
      PulseMainloop& mainloop, ServerEvents& events,
      std::chrono::steady_clock::time_point deadline);
  // Disconnects. Streams made on it hold libpulse's context until they go.
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  // The server's sinks, sources and defaults in one round trip; none when the
  // connection fails or `deadline` passes first. Costly on a server with
  // many devices: it asks each of them for its latency.
  std::optional<ServerSnapshot> snapshot(std::chrono::steady_clock::time_point deadline);
  // The server's defaults alone, a cheap round trip. Once it has answered,
  // every event the server sent before its answer has been counted.
  std::optional<ServerSnapshot> defaults(std::chrono::steady_clock::time_point deadline);
  // How many sink, source and server events have arrived so far.
  std::uint64_t events_seen() const { return events_seen_.load(); }

  // Callers hold the main loop's lock while they use it.
  pa_context* get() { return context_; }
  PulseMainloop& mainloop() { return mainloop_; }
  bool lost() const { return lost_.load(); }

 private:
  PulseContext(PulseMainloop& mainloop, ServerEvents& events, pa_context* context)
      : mainloop_(mainloop), events_(events), context_(context) {}

  static void on_state(pa_context* context, void* self);
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* self);

  PulseMainloop& mainloop_;
  ServerEvents& events_;
  pa_context* context_;
  // Set on the loop's thread; `word_` wakes whoever waits on them.
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};  // failed or ended, before or after it was ready
  std::atomic<bool> lost_{false};    // failed after it was ready
  std::atomic<std::uint64_t> events_seen_{0};
  WakeWord word_;

  std::optional<ServerSnapshot> read(bool with_devices,
                                     std::chrono::steady_clock::time_point deadline);
};

}  // namespace orvane
