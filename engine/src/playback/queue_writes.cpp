#include "playback/queue_writes.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace orvane {

EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples) {
  // A write of no samples queues nothing.
  if (samples.empty()) return {};
  if (!queue.playing->load(std::memory_order_relaxed)) {
    return std::unexpected(EngineError::SpeakerStreamClosed{});
  }
  if (!queue.chunk_sender.send(std::move(samples), *queue.playing)) {
    return std::unexpected(EngineError::SpeakerStreamClosed{});
  }
  return {};
}

void drain_queue(const OutputQueueHandle& queue) {
  const std::uint64_t ticket = queue.drain_requests->fetch_add(1, std::memory_order_relaxed);
  // The marker goes in whatever `playing` says; only a wait for room gives up on it.
  if (!queue.chunk_sender.send(DrainMarker{}, *queue.playing)) return;
  for (;;) {
    if (queue.drains_completed->load(std::memory_order_relaxed) >= ticket + 1) return;
    if (!queue.playing->load(std::memory_order_relaxed)) return;
    std::this_thread::sleep_for(kDrainPollInterval);  // continues after an interruption
  }
}

}  // namespace orvane
