/*
 * Wraps libpulse's threaded main loop: start hands out an owner only once the loop exists and its
 * thread runs, and the destructor stops that thread before it frees the loop.
 */
#include "platform/pulse/pulse_mainloop.h"

namespace orvane {

std::expected<std::unique_ptr<PulseMainloop>, std::string> PulseMainloop::start(
    const Libpulse& pulse) {
  pa_threaded_mainloop* loop = pulse.pa_threaded_mainloop_new();
  if (loop == nullptr) return std::unexpected(std::string("cannot make a libpulse main loop"));
  // A loop whose thread did not start is freed here, since no PulseMainloop will own it.
  if (pulse.pa_threaded_mainloop_start(loop) < 0) {
    pulse.pa_threaded_mainloop_free(loop);
    return std::unexpected(std::string("cannot start the libpulse main loop's thread"));
  }
  return std::unique_ptr<PulseMainloop>(new PulseMainloop(pulse, loop));
}

PulseMainloop::~PulseMainloop() {
  pulse_.pa_threaded_mainloop_stop(loop_);
  pulse_.pa_threaded_mainloop_free(loop_);
}

}  // namespace orvane
