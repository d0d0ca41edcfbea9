// One capture: the input stream, the worker thread that turns its buffers
// into chunks for a sink, the running flag, the detector and its score. The
// binding's capture class is a handle over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "capture/capture_stream.h"
#include "capture/capture_worker.h"
#include "capture/chunk_sink.h"
#include "device/openers.h"
#include "js_error.h"
#include "worker_thread.h"

namespace orvane {

// Used on its owner's thread only (the JavaScript thread), apart from what
// the worker shares and the exit handler's stop_for_exit().
class CaptureSession {
 public:
  // Makes the sink once the stream runs; its error fails the start.
  using SinkFactory = std::move_only_function<std::expected<std::shared_ptr<ChunkSink>, JsError>()>;

  explicit CaptureSession(OpenedCapture opened);
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Closes a running stream, which ends the worker's receive, and lets the
  // worker end on its own without waiting for it; running keeps its value.
  ~CaptureSession();

  // Starts the input stream, sets running, makes the sink and spawns the
  // worker on a 2 MiB stack over the channel's only receiving end, with a
  // share of the detector. Refused while running. Any failure leaves things
  // as they were before the call (running clear, the stream closed again,
  // the detector here); the stream may have switched the device's rate.
  std::expected<void, JsError> start(SinkFactory make_sink);

  // Clears running, closes the stream (the worker takes what is queued and
  // ends) and joins the worker, which hands the detector back. Does only the
  // first when not capturing.
  void stop();

  bool is_running() const { return running_->load(std::memory_order_relaxed); }
  // The score of the latest chunk the worker scored that completed a model
  // window; 0 before any.
  float score() const;

  // The exit handler only, while the owner waits to unlist the session:
  // clears running, closes the stream and joins the worker.
  void stop_for_exit();

 private:
  CaptureConfig config_;
  std::uint64_t chunk_samples_;
  std::uint16_t channels_;
  SampleFormat format_;
  // Kept across runs: each worker borrows it and stop() has it back once the
  // worker is joined. Null without vadMode "silero".
  SharedDetector vad_;
  // Shared with the worker: written here, read by the worker before each receive.
  std::shared_ptr<std::atomic<bool>> running_;
  // Shared with the worker, its only writer: the bits of the latest score.
  std::shared_ptr<std::atomic<std::uint32_t>> vad_probability_;
  std::unique_ptr<CaptureStream> stream_;  // set by start(), emptied by stop()
  std::optional<WorkerThread> worker_;     // set by start(), joined by stop()
};

}  // namespace orvane
