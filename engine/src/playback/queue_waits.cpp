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

// A chunk sent with a wait that may be given up.
struct Sent {
  enum class Result { Queued, Refused, GivenUp } result;
  SendReceipt receipt;
};

// Sends `chunk`, waiting while the queue is full, and asks `keep_waiting`
// between waits of kGiveUpCheckInterval.
Sent send_waiting(const OutputQueueHandle& queue, OutputChunk chunk,
                  const KeepWaiting& keep_waiting) {
  if (!keep_waiting) {
    auto sent = queue.chunk_sender.send(std::move(chunk), *queue.playing);
    if (!sent) return {Sent::Result::Refused, {}};
    return {Sent::Result::Queued, *sent};
  }
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + kGiveUpCheckInterval;
    auto sent = queue.chunk_sender.send_until(std::move(chunk), *queue.playing, deadline);
    if (sent) return {Sent::Result::Queued, *sent};
    if (sent.error().reason != SendRefusalReason::TimedOut) return {Sent::Result::Refused, {}};
    if (!keep_waiting()) return {Sent::Result::GivenUp, {}};
    chunk = std::move(sent.error().chunk);
  }
}

// A send that never waits: a deadline already past still queues a chunk
// that fits.
SendResult send_at_once(const OutputQueueHandle& queue, OutputChunk chunk) {
  return queue.chunk_sender.send_until(std::move(chunk), *queue.playing,
                                       std::chrono::steady_clock::now());
}

}  // namespace

EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples,
                                const KeepWaiting& keep_waiting) {
  // A write of no samples queues nothing.
  if (samples.empty()) return {};
  if (!is_playing(queue)) return closed();
  if (send_waiting(queue, std::move(samples), keep_waiting).result == Sent::Result::Refused) {
    return closed();
  }
  return {};
}

std::optional<EngineResult<void>> try_send_samples(const OutputQueueHandle& queue,
                                                   std::vector<float>& samples) {
  if (samples.empty()) return EngineResult<void>{};
  if (!is_playing(queue)) return closed();
  auto sent = send_at_once(queue, std::move(samples));
  if (sent) return EngineResult<void>{};
  if (sent.error().reason != SendRefusalReason::TimedOut) return closed();
  samples = std::get<std::vector<float>>(std::move(sent.error().chunk));
  return std::nullopt;
}

bool drain_counted(const OutputQueueHandle& queue, std::uint64_t ordinal) {
  return queue.drains_completed->load(std::memory_order_relaxed) > ordinal || !is_playing(queue);
}

void drain_queue(const OutputQueueHandle& queue, const KeepWaiting& keep_waiting) {
  // The marker goes in whatever `playing` says; only a wait for room gives up on it.
  const Sent sent = send_waiting(queue, DrainMarker{}, keep_waiting);
  if (sent.result != Sent::Result::Queued) return;
  const std::uint64_t ordinal = sent.receipt.markers_before;
  for (;;) {
    // Read before the count, so that a count made after this look wakes the sleep.
    const std::uint32_t seen = queue.chunk_sender.progress();
    if (drain_counted(queue, ordinal)) return;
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

MarkerSend try_send_marker(const OutputQueueHandle& queue) {
  auto sent = send_at_once(queue, DrainMarker{});
  if (sent) return {MarkerSend::Result::Queued, sent->markers_before};
  if (sent.error().reason == SendRefusalReason::TimedOut) return {MarkerSend::Result::Full};
  return {MarkerSend::Result::Refused};
}

std::optional<EngineResult<void>> carry_out_at_once(PlaybackRequest& request) {
  if (!request.queue) return EngineResult<void>{};
  if (request.kind == PlaybackRequest::Kind::Drain) {
    // A stream that cannot play counts no marker: the drain is over.
    if (!is_playing(*request.queue)) return EngineResult<void>{};
    return std::nullopt;
  }
  return try_send_samples(*request.queue, request.samples);
}

}  // namespace orvane
