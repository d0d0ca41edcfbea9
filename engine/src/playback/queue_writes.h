// What writers and drains do with a stream's queue handle, on whichever
// thread they run. The JavaScript thread (write, drain) waits for as long as
// it takes; a worker-pool task (the asynchronous twins) works in slices that
// end by a deadline, so that it never holds a pool thread without bound and
// can be left off when its environment ends. Neither ever waits for a stream
// that can no longer play.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "error.h"
#include "playback/output_stream.h"

namespace orvane {

inline constexpr std::chrono::milliseconds kDrainPollInterval{10};

// How long a pool task waits before it hands its thread back and asks to
// run again: short enough that a worker or the process can end without
// waiting for queued audio, long enough that waiting costs little.
inline constexpr std::chrono::milliseconds kTaskSlice{20};

using SliceDeadline = std::chrono::steady_clock::time_point;

// Queues `samples` as one chunk, waiting while the queue is full. No samples
// queue nothing and succeed, whatever the stream's state. SpeakerStreamClosed
// when `playing` is clear before the send or clears while it waits, or when
// the stream has been closed; the samples are dropped.
EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples);

// What a send within a slice came to, when the stream did not close.
struct SamplesQueued {};
struct QueueStillFull {
  std::vector<float> samples;  // handed back unqueued, for the next slice
};
using SliceSend = std::variant<SamplesQueued, QueueStillFull>;

// As send_samples, but waits for room only until `deadline`. A deadline
// already past still queues samples that fit.
EngineResult<SliceSend> send_samples_until(const OutputQueueHandle& queue,
                                           std::vector<float> samples, SliceDeadline deadline);

// Takes a drain ticket, queues a marker and returns once the render callback
// has counted as many markers as the ticket plus one (so everything queued
// before the ticket has been written into device buffers), polling every
// kDrainPollInterval. Returns at once when the marker cannot be queued, and
// at the first poll that finds `playing` clear.
void drain_queue(const OutputQueueHandle& queue);

// drain_queue taken one slice at a time: the ticket at the first slice, then
// the marker (waiting for room), then the polls. Used by one thread at a time.
class SlicedDrain {
 public:
  enum class Step {
    MarkerWaiting,  // the marker still waits for room
    Polling,        // the marker is queued; its count is still to come
    Done,           // counted, or the stream can no longer play, or the marker was refused
  };

  // Works on the drain until it is done or `deadline` has passed.
  Step run_until(const OutputQueueHandle& queue, SliceDeadline deadline);

 private:
  std::optional<std::uint64_t> ticket_;
  bool marker_queued_ = false;
};

}  // namespace orvane
