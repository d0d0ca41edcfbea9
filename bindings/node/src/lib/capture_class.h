// The native object behind an OrvaneBridge instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/capture_stream.h"
#include "capture/capture_worker.h"
#include "device/openers.h"
#include "lib/members.h"
#include "lib/worker_thread.h"
#include "napi/wrap.h"

namespace orvane::node {

// Touched only on the JavaScript thread; the two cells are shared with the
// capture worker.
class CaptureObject final : public napi::Wrapped {
 public:
  static constexpr const napi::NativeClass& kNativeClass = kCaptureClass;

  explicit CaptureObject(OpenedCapture opened);
  // Collection: closes a running stream, which ends the worker's receive,
  // and lets the worker end on its own without waiting for it.
  ~CaptureObject() override;

  CaptureConfig config;
  std::unique_ptr<CaptureStream> capture_stream;  // set by start(), emptied by stop()
  // The detector, kept across runs: each worker borrows it and stop() has it
  // back once the worker is joined. Null without vadMode "silero".
  SharedDetector vad;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint32_t>> vad_probability;  // float bits
  std::optional<WorkerThread> worker;                           // set by start(), joined by stop()
  std::uint32_t frames_per_buffer;
  std::uint16_t channels;
  SampleFormat format;
};

// The native object the constructor and openAsync attach. Cannot fail.
std::unique_ptr<CaptureObject> build_capture_object(OpenedCapture opened);

}  // namespace orvane::node
