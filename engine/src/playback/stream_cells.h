// The cells that an output stream shares with its queue handles and its
// callbacks. `playing` is set from creation and never set again once
// cleared, by stop(), destruction, a stream error or the loss of the device
// (several of them may clear it, each after the other); the drain count only
// rises. All accesses are relaxed: the queue orders the audio itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "playback/output_queue.h"

namespace orvane {

using PlayingFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;  // markers counted

// Every clear of `playing` goes through here: the store first, then the
// wake, so that no sender waiting on the full queue keeps waiting for a
// stream that has ended. Real-time safe (an atomic store and a futex wake),
// so that an audio thread may stop the stream with it.
inline void clear_playing(std::atomic<bool>& playing, const OutputSender& sender) {
  playing.store(false, std::memory_order_relaxed);
  sender.wake_waiters();
}

}  // namespace orvane
