// What writers and drains do with a stream's queue handle, on whichever
// thread they run: the JavaScript thread (write, drain) or a worker-pool
// thread (the asynchronous twins). Both may block; neither ever waits for a
// stream that can no longer play.
#pragma once

#include <chrono>
#include <vector>

#include "error.h"
#include "playback/output_stream.h"

namespace orvane {

inline constexpr std::chrono::milliseconds kDrainPollInterval{10};

// Queues `samples` as one chunk, waiting while the queue is full. No samples
// queue nothing and succeed, whatever the stream's state. SpeakerStreamClosed
// when `playing` is clear before the send or clears while it waits, or when
// the stream has been closed; the samples are dropped.
EngineResult<void> send_samples(const OutputQueueHandle& queue, std::vector<float> samples);

// Takes a drain ticket, queues a marker and returns once the render callback
// has counted as many markers as the ticket plus one (so everything queued
// before the ticket has been written into device buffers), polling every
// kDrainPollInterval. Returns at once when the marker cannot be queued, and
// at the first poll that finds `playing` clear.
void drain_queue(const OutputQueueHandle& queue);

}  // namespace orvane
