// libpulse's threaded main loop, the one thread on which every callback of
// our connection runs, with the loop's lock held. Control calls take the
// lock for as long as they talk to libpulse and never while they wait.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/pulse/libpulse.h"
#include "wake_word.h"

namespace orvane {

class PulseMainloop {
 public:
  // Makes the loop and starts its thread.
  static std::expected<std::unique_ptr<PulseMainloop>, std::string> start(const Libpulse& pulse);
  // Stops and joins the thread, then frees the loop. Not from the loop's thread.
  ~PulseMainloop();
  PulseMainloop(const PulseMainloop&) = delete;
  PulseMainloop& operator=(const PulseMainloop&) = delete;

  // The loop's lock, for std::lock_guard. Not from the loop's thread, which
  // holds it whenever it runs our callbacks.
  void lock() { pulse_.pa_threaded_mainloop_lock(loop_); }
  void unlock() { pulse_.pa_threaded_mainloop_unlock(loop_); }

  pa_mainloop_api* api() { return pulse_.pa_threaded_mainloop_get_api(loop_); }
  const Libpulse& pulse() const { return pulse_; }

 private:
  PulseMainloop(const Libpulse& pulse, pa_threaded_mainloop* loop) : pulse_(pulse), loop_(loop) {}
  const Libpulse& pulse_;
  pa_threaded_mainloop* loop_;
};

// Callbacks on the loop's thread hand their outcomes to waiting threads
// through atomics and a wake word: the callback side stores, then wakes,
// and never blocks.
inline void wake_all(WakeWord& word) {
  word.change();
  word.wake_sleepers();
}

// Sleeps on `word` until `done()` holds or `deadline` passes; says whether
// it holds.
template <typename Done>
bool wait_until(const WakeWord& word, Done done, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const std::uint32_t seen = word.current();
    if (done()) return true;
    if (!word.sleep_while_unchanged_until(seen, deadline)) return done();
  }
}

}  // namespace orvane
