// The native object behind an OrvaneBridge instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "device/openers.h"
#include "lib/members.h"
#include "napi/wrap.h"

namespace orvane::node {

// Touched only on the JavaScript thread; the two cells are shared with the
// capture worker.
class CaptureBridge final : public napi::Wrapped {
 public:
  static constexpr const napi::NativeClass& kNativeClass = kCaptureClass;

  explicit CaptureBridge(OpenedCapture opened);

  CaptureConfig config;
  std::optional<SileroVad> vad;  // moved out for good by the first start()
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint32_t>> vad_probability;  // float bits
  std::uint32_t frames_per_buffer;
  std::uint16_t channels;
  SampleFormat format;
};

// The native object the constructor and openAsync attach. Cannot fail.
std::unique_ptr<CaptureBridge> build_capture_bridge(OpenedCapture opened);

}  // namespace orvane::node
