// The capture worker: the body of the thread that turns device buffers into
// chunks of a fixed size, scores them with the detector, converts them to the
// JavaScript sample format and hands them to the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/chunk_sink.h"
#include "capture/input_channel.h"
#include "sample_format.h"
#include "vad/silero_vad.h"

namespace orvane {

// The detector slot. The capture session keeps one share of its detector and
// lends a second one to each worker it starts; null means no detector.
// Contract: while a worker runs, it is the only user of the detector; the
// session does not touch it until it has joined that worker (the join
// orders the worker's last use before the session's next one), so a later
// start scores on with the detector's state and context as the last run left
// them. A worker that is detached instead (its session destroyed) keeps its
// share until it ends; dropping the last share destroys the detector.
using SharedDetector = std::shared_ptr<SileroVad>;

// What the capture worker owns, moved whole into its thread; running,
// vad_probability and callback must be set.
struct CaptureWorkerContext {
  InputReceiver chunk_receiver;  // the input channel's only receiving end
  SharedDetector vad;            // the worker's share of the detector, or null
  // The session's running flag; read (relaxed) before each receive, never written.
  std::shared_ptr<const std::atomic<bool>> running;
  // The bits of a float: the highest score of the last chunk that completed a
  // model window. This worker is its only writer (relaxed stores).
  std::shared_ptr<std::atomic<std::uint32_t>> vad_probability;
  std::shared_ptr<ChunkSink> callback;  // where converted chunks go
  std::uint64_t chunk_samples = 0;      // samples in each chunk, all channels; not 0
  // Samples per frame; chunk_samples is a whole number of frames. With more
  // than one, the detector scores the mean of each frame's channels.
  std::uint16_t channels = 1;
  SampleFormat format = SampleFormat::Int16;
};

// Runs until running is found clear before a receive or the channel
// disconnects. Every complete chunk is scored (when there is a detector, as
// one mono stream of its frames' means), converted and delivered, in capture
// order; each received buffer goes back to the channel for reuse; a detector error, or a detector
// reached from a process other than the one that started ONNX Runtime,
// leaves vad_probability as it was and the chunk is still delivered. A
// partial chunk at exit is dropped. Then it releases, in this order: its
// running share, chunk_receiver, its detector share, its vad_probability
// share and the sink.
void capture_worker(CaptureWorkerContext context);

}  // namespace orvane
