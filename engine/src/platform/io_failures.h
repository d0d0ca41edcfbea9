// Failures of a stream's I/O thread (an unreadable host clock), held until a
// thread that may block reports them. The I/O thread must not build a text or
// write a line, so it only records the status here.
//
// One raiser, the I/O thread (one cycle at a time), and one taker at a time:
// the device watch's handler thread, then the releasing thread once the
// handler has been joined. Both sides are lock-free and allocate nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/core_audio_types.h"

namespace orvane {

class IoFailures {
 public:
  // I/O thread. A failure raised while kSlots are still untaken is dropped,
  // as the error guard drops a report that arrives while others are handled.
  void raise(kern_return_t status) noexcept {
    const std::uint64_t raised = raised_.load(std::memory_order_relaxed);
    if (raised - taken_.load(std::memory_order_acquire) == kSlots) return;
    statuses_[raised % kSlots].store(status, std::memory_order_relaxed);
    raised_.store(raised + 1, std::memory_order_release);
  }

  // The taking thread: the oldest failure not taken yet.
  std::optional<kern_return_t> take() noexcept {
    const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
    if (taken == raised_.load(std::memory_order_acquire)) return std::nullopt;
    const kern_return_t status = statuses_[taken % kSlots].load(std::memory_order_relaxed);
    taken_.store(taken + 1, std::memory_order_release);
    return status;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  std::array<std::atomic<kern_return_t>, kSlots> statuses_{};
  std::atomic<std::uint64_t> raised_{0};  // written by the I/O thread only
  std::atomic<std::uint64_t> taken_{0};   // written by the taking thread only
};

}  // namespace orvane
