// What writes and drains do with a stream's queue handle, on whichever
// thread they wait: the JavaScript thread for write() and drain(), which
// give up once their environment ends, or the playback session's waiter for
// the asynchronous twins, which waits for as long as the stream can play.
// Neither ever waits for a stream that can no longer play.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "error.h"
#include "playback/output_stream.h"
#include "playback/playback_request.h"

namespace orvane {

// How often a blocking drain whose marker is in asks whether to go on.
inline constexpr std::chrono::milliseconds kDrainPollInterval{10};

// How often a blocking wait for room asks whether to go on: short enough
// that a worker or the process ends without waiting for queued audio, long
// enough that waiting costs nothing to speak of.
inline constexpr std::chrono::milliseconds kGiveUpCheckInterval{20};

// Asked on the waiting thread: false gives the wait up. An empty one waits
// for as long as the stream can play.
using KeepWaiting = std::function<bool()>;

// Queues `samples` as one chunk, waiting while the queue is full. No samples
// queue nothing and succeed, whatever the stream's state. SpeakerStreamClosed
// when `playing` is clear before the send or clears while it waits, or when
// the stream has been closed; the samples are dropped. While it waits it asks
// `keep_waiting` every kGiveUpCheckInterval; a wait given up queues nothing
// and succeeds.
EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples,
                                const KeepWaiting& keep_waiting = {});

// send_samples without any wait: its outcome, or nothing when the queue is
// full, `samples` then left as they were.
std::optional<EngineResult<void>> try_send_samples(const OutputQueueHandle& queue,
                                                   std::vector<float>& samples);

// Queues a marker and returns once the render callback has counted it (so
// everything queued before it has been written into device buffers), or at
// once when the marker cannot be queued or `playing` is clear. It looks at
// the count whenever the render callback has taken from the queue and
// whenever the stream ends. With a `keep_waiting` it also looks every
// kDrainPollInterval and asks it each time (and as a write's wait does while
// the marker waits for room), returning once it says to give up. A drain
// given up leaves no marker, or a marker that still counts as its own.
void drain_queue(const OutputQueueHandle& queue, const KeepWaiting& keep_waiting = {});

// A drain's marker without any wait.
struct MarkerSend {
  enum class Result { Queued, Refused, Full } result;
  std::uint64_t ordinal = 0;  // Queued: the marker's number, for drain_counted()
};
MarkerSend try_send_marker(const OutputQueueHandle& queue);

// Whether the drain whose marker has `ordinal` is over: that marker has been
// counted, or the stream can no longer play and nothing counts it.
bool drain_counted(const OutputQueueHandle& queue, std::uint64_t ordinal);

// Carries the request out when that needs no wait: a write whose samples fit
// (or that has none, or whose stream cannot play), a drain with no stream or
// a stream that cannot play. Nothing when it would wait; a write's samples
// are then left in the request.
std::optional<EngineResult<void>> carry_out_at_once(PlaybackRequest& request);

}  // namespace orvane
