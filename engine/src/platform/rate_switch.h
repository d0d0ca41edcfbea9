// Switching a device's nominal sample rate before an input stream is built:
// a device-wide setting that is never set back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core_audio.h"

namespace orvane {

// The rates a 'nsrt' listener reads at each notification (none: the read
// failed), handed to the start that waits for its rate.
class RateNotifications {
 public:
  enum class Outcome { Confirmed, TimedOut, Closed };

  // Notification thread.
  void push(std::optional<double> rate);
  // Nothing more will come.
  void close();
  // Waits until a notification reports exactly `rate`, passing over others
  // and failed reads, for at most `timeout`.
  Outcome wait_for(double rate, std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<double>> rates_;
  bool closed_ = false;
};

// Leaves the device at `rate` Hz: nothing to do when its nominal rate in
// whole hertz is `rate` already; otherwise the rate must lie in one of the
// device's ranges, is written, and must be confirmed by a notification within
// `timeout`. Fails with the layer's text.
std::expected<void, std::string> switch_nominal_rate(
    const std::shared_ptr<CoreAudio>& system, AudioDeviceID device, std::uint32_t rate,
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(1));

}  // namespace orvane
