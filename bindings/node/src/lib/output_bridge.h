// The native object behind an OrvaneOutputBridge instance.
#pragma once

#include <memory>
#include <optional>

#include "device/openers.h"
#include "lib/members.h"
#include "napi/wrap.h"

namespace orvane::node {

// Touched only on the JavaScript thread.
class OutputBridge final : public napi::Wrapped {
 public:
  static constexpr const napi::NativeClass& kNativeClass = kPlaybackClass;

  explicit OutputBridge(OpenedOutput opened)
      : napi::Wrapped(kPlaybackClass), config(std::move(opened.config)), format(opened.format) {}

  std::optional<OutputConfig> config;
  SampleFormat format;
};

// The native object the constructor and openAsync attach: no stream yet.
std::unique_ptr<OutputBridge> build_output_bridge(OpenedOutput opened);

}  // namespace orvane::node
