// A 32-bit word that threads sleep on until it changes, with or without a
// deadline. The waking side never takes a lock and never waits, so it may
// run on an audio thread: it changes the word and asks the kernel to wake
// the sleepers (a futex on Linux).
//
// The word only puts threads to sleep; whatever they wait for must itself be
// an atomic that the waker stores before change() and the sleeper reads
// after current(). A sleeper that read the changed word sees that store.
//
// For the sleeps that need a deadline, which std::atomic's wait lacks: the
// playback queue's waiters, and the virtual devices' I/O threads between
// buffers (a futex sleep costs what a plain timed sleep costs; a condition
// variable's costs about a tenth more). The capture worker waits with no
// deadline, through std::atomic's wait and notify.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane {

class WakeWord {
 public:
  // The value to pass to sleep_while_unchanged(); read it before looking at
  // the condition that the sleep waits for.
  std::uint32_t current() const { return word_.load(std::memory_order_seq_cst); }

  // Sleeps while the word still holds `seen`, until woken (spuriously too).
  void sleep_while_unchanged(std::uint32_t seen) const;
  // The same, giving up at `deadline`. False once the deadline has passed.
  bool sleep_while_unchanged_until(std::uint32_t seen,
                                   std::chrono::steady_clock::time_point deadline) const;

  // Real-time safe, both. change() alone suffices for a sleeper that has not
  // read the word yet; wake_sleepers() then wakes those already asleep.
  void change() { word_.fetch_add(1, std::memory_order_seq_cst); }
  void wake_sleepers();

 private:
  mutable std::atomic<std::uint32_t> word_{0};
};

}  // namespace orvane
