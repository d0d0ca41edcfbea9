// The native object behind an OrvaneBridge instance: a handle over one
// capture session.
#pragma once

#include <memory>

#include "capture/capture_session.h"
#include "device/openers.h"
#include "lib/members.h"
#include "napi/wrap.h"

namespace orvane::node {

// What a Silero detector (its ONNX Runtime session) holds natively: resident
// memory grew by 9.7 MiB per detector over 20 and over 40 detectors made in
// a row after the first, on Linux x64.
inline constexpr std::int64_t kDetectorNativeBytes = 10 * 1024 * 1024;

// Touched only on the JavaScript thread. Its collection destroys the
// session, which closes a running stream and lets the worker end on its own.
class CaptureObject final : public napi::Wrapped {
 public:
  static constexpr const napi::NativeClass& kNativeClass = kCaptureClass;

  explicit CaptureObject(OpenedCapture opened)
      : napi::Wrapped(kCaptureClass, opened.vad ? kDetectorNativeBytes : 0),
        session(std::move(opened)) {}

  CaptureSession session;
};

// The native object the constructor and openAsync attach. Cannot fail.
std::unique_ptr<CaptureObject> build_capture_object(OpenedCapture opened);

}  // namespace orvane::node
