#include "capture/capture_session.h"

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "capture/running_captures.h"

namespace orvane {

namespace {

constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

JsError generic_failure(std::string reason) {
  return JsError::make(Status::GenericFailure, std::move(reason));
}

// Runs its action when it goes, unless dismissed.
class Undo {
 public:
  explicit Undo(std::function<void()> action) : action_(std::move(action)) {}
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (action_) action_();
  }
  void dismiss() { action_ = nullptr; }

 private:
  std::function<void()> action_;
};

}  // namespace

CaptureSession::CaptureSession(OpenedCapture opened)
    : config_(std::move(opened.config)),
      chunk_samples_(std::uint64_t{opened.frames_per_buffer} * opened.channels),
      channels_(opened.channels),
      format_(opened.format),
      vad_(opened.vad ? std::make_shared<SileroVad>(std::move(*opened.vad)) : nullptr),
      running_(std::make_shared<std::atomic<bool>>(false)),
      vad_probability_(
          std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f))) {}

CaptureSession::~CaptureSession() {
  if (stream_) {
    unlist_running_capture(*this);
    // Releasing the stream disconnects the channel, so the worker ends by itself.
    stream_.reset();
  }
  if (worker_) worker_->detach();
}

std::expected<void, JsError> CaptureSession::start(SinkFactory make_sink) {
  if (is_running()) {
    return std::unexpected(generic_failure("audio stream is already running. Call stop() first."));
  }
  auto started = start_capture_stream(config_);
  if (!started) return std::unexpected(engine_error_to_js(std::move(started.error())));
  stream_ = std::move(started->stream);
  running_->store(true, std::memory_order_relaxed);
  bool counted = false;
  // Until the worker runs, every way out, an error or an exception, leaves
  // things as if start() had never been called: a later start() is accepted.
  // A worker body that never ran went on this thread, with its shares.
  Undo undo([&] {
    if (counted) running_capture_worker_ended();
    running_->store(false, std::memory_order_relaxed);
    close_capture_stream(*stream_);
    stream_.reset();
  });
  auto sink = make_sink();
  if (!sink) return std::unexpected(std::move(sink.error()));

  // A detector means ONNX Runtime is loaded: its workers must end before it does.
  if (vad_ != nullptr) stop_running_captures_at_exit();
  CaptureWorkerContext context{std::move(started->chunk_receiver),
                               vad_,
                               running_,
                               vad_probability_,
                               std::move(*sink),
                               chunk_samples_,
                               channels_,
                               format_};
  running_capture_worker_started();
  counted = true;
  auto worker = WorkerThread::spawn(kWorkerStackBytes, [context = std::move(context)]() mutable {
    capture_worker(std::move(context));
    running_capture_worker_ended();
  });
  if (!worker) {
    return std::unexpected(
        generic_failure(std::string("Failed to spawn the capture worker thread: ") +
                        std::strerror(worker.error())));
  }
  worker_ = std::move(*worker);
  undo.dismiss();
  list_running_capture(*this);
  return {};
}

void CaptureSession::stop() {
  running_->store(false, std::memory_order_relaxed);
  if (stream_) {
    unlist_running_capture(*this);
    // Disconnects the channel: the worker takes what is queued and ends.
    close_capture_stream(*stream_);
    stream_.reset();
  }
  // After the join the worker has let go of the detector, which stays here
  // for the next start().
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
}

float CaptureSession::score() const {
  return std::bit_cast<float>(vad_probability_->load(std::memory_order_relaxed));
}

void CaptureSession::stop_for_exit() {
  running_->store(false, std::memory_order_relaxed);
  if (stream_) close_capture_stream(*stream_);
  if (worker_) {
    worker_->join();
    worker_.reset();
  }
}

}  // namespace orvane
