#include "playback/queue_waits.h"

#include <atomic>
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

enum class Sent { Queued, Refused, GivenUp };

// Sends `chunk`, waiting while the queue is full, and asks `keep_waiting`
// between waits of kGiveUpCheckInterval.
Sent send_waiting(const OutputQueueHandle& queue, OutputChunk chunk,
                  const KeepWaiting& keep_waiting) {
  if (!keep_waiting) {
    return queue.chunk_sender.send(std::move(chunk), *queue.playing) ? Sent::Queued : Sent::Refused;
  }
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + kGiveUpCheckInterval;
    auto sent = queue.chunk_sender.send_until(std::move(chunk), *queue.playing, deadline);
    if (sent) return Sent::Queued;
    if (sent.error().reason != SendRefusalReason::TimedOut) return Sent::Refused;
    if (!keep_waiting()) return Sent::GivenUp;
    chunk = std::move(sent.error().chunk);
  }
}

}  // namespace

EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples,
                                const KeepWaiting& keep_waiting) {
  // A write of no samples queues nothing.
  if (samples.empty()) return {};
  if (!is_playing(queue)) return closed();
  if (send_waiting(queue, std::move(samples), keep_waiting) == Sent::Refused) return closed();
  return {};
}

std::optional<EngineResult<void>> try_send_samples(const OutputQueueHandle& queue,
                                                   std::vector<float>& samples) {
  if (samples.empty()) return EngineResult<void>{};
  if (!is_playing(queue)) return closed();
  // A deadline already past still queues a chunk that fits.
  auto sent = queue.chunk_sender.send_until(std::move(samples), *queue.playing,
                                            std::chrono::steady_clock::now());
  if (sent) return EngineResult<void>{};
  if (sent.error().reason != SendRefusalReason::TimedOut) return closed();
  samples = std::get<std::vector<float>>(std::move(sent.error().chunk));
  return std::nullopt;
}

void drain_queue(const OutputQueueHandle& queue, const KeepWaiting& keep_waiting) {
  const std::uint64_t ticket = queue.drain_requests->fetch_add(1, std::memory_order_relaxed);
  // The marker goes in whatever `playing` says; only a wait for room gives up on it.
  if (send_waiting(queue, DrainMarker{}, keep_waiting) != Sent::Queued) return;
  for (;;) {
    // Read before the count, so that a count made after this look wakes the sleep.
    const std::uint32_t seen = queue.chunk_sender.progress();
    if (drain_over(queue, ticket)) return;
    if (!keep_waiting) {
      // Every count and every end of the stream wakes it: no poll is needed.
      queue.chunk_sender.sleep_for_progress(seen, std::nullopt);
      continue;
    }
    if (!keep_waiting()) return;
    queue.chunk_sender.sleep_for_progress(seen,
                                          std::chrono::steady_clock::now() + kDrainPollInterval);
  }
}

}  // namespace orvane
