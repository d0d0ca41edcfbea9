#include "playback/queue_writes.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <variant>

namespace orvane {

namespace {

bool is_playing(const OutputQueueHandle& queue) {
  return queue.playing->load(std::memory_order_relaxed);
}

std::unexpected<EngineError> closed() {
  return std::unexpected(EngineError(EngineError::SpeakerStreamClosed{}));
}

// A drain is over once its marker has been counted, or once the stream can no
// longer play, so that nothing counts it any more.
bool drain_over(const OutputQueueHandle& queue, std::uint64_t ticket) {
  return queue.drains_completed->load(std::memory_order_relaxed) >= ticket + 1 ||
         !is_playing(queue);
}

}  // namespace

EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples) {
  // A write of no samples queues nothing.
  if (samples.empty()) return {};
  if (!is_playing(queue)) return closed();
  if (!queue.chunk_sender.send(std::move(samples), *queue.playing)) return closed();
  return {};
}

EngineResult<SliceSend> send_samples_until(const OutputQueueHandle& queue,
                                           std::vector<float> samples, SliceDeadline deadline) {
  if (samples.empty()) return SamplesQueued{};
  // Looked at before every slice's send, not just the first: a stream that
  // stopped between slices takes no more chunks even when it has room.
  if (!is_playing(queue)) return closed();
  auto sent = queue.chunk_sender.send_until(std::move(samples), *queue.playing, deadline);
  if (sent) return SamplesQueued{};
  if (sent.error().reason == SendRefusalReason::TimedOut) {
    return QueueStillFull{std::get<std::vector<float>>(std::move(sent.error().chunk))};
  }
  return closed();
}

void drain_queue(const OutputQueueHandle& queue) {
  const std::uint64_t ticket = queue.drain_requests->fetch_add(1, std::memory_order_relaxed);
  // The marker goes in whatever `playing` says; only a wait for room gives up on it.
  if (!queue.chunk_sender.send(DrainMarker{}, *queue.playing)) return;
  while (!drain_over(queue, ticket)) {
    std::this_thread::sleep_for(kDrainPollInterval);  // continues after an interruption
  }
}

SlicedDrain::Step SlicedDrain::run_until(const OutputQueueHandle& queue, SliceDeadline deadline) {
  if (!ticket_) ticket_ = queue.drain_requests->fetch_add(1, std::memory_order_relaxed);
  if (!marker_queued_) {
    auto sent = queue.chunk_sender.send_until(DrainMarker{}, *queue.playing, deadline);
    if (!sent) {
      return sent.error().reason == SendRefusalReason::TimedOut ? Step::MarkerWaiting : Step::Done;
    }
    marker_queued_ = true;
  }
  for (;;) {
    if (drain_over(queue, *ticket_)) return Step::Done;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Step::Polling;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kDrainPollInterval, deadline - now));
  }
}

}  // namespace orvane
