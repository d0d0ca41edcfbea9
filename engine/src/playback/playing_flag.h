// The playback stream's `playing` flag: set from creation, cleared once by
// stop(), destruction, a stream error or the loss of the device.
#pragma once

#include <atomic>
#include <memory>

#include "playback/chunk_queue.h"

namespace orvane {

// Shared by the stream, its queue handles and its callbacks.
using PlayingFlag = std::shared_ptr<std::atomic<bool>>;

// Every clear goes through here: the store first, then the wake, so that no
// sender waiting on the full queue keeps waiting for a stream that has ended.
inline void clear_playing(std::atomic<bool>& playing, const ChunkSender& sender) {
  playing.store(false, std::memory_order_relaxed);
  sender.wake_senders();
}

}  // namespace orvane
