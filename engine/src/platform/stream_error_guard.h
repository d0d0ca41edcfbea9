// The error callback of one stream, behind a mutex that is only ever
// try-locked: a report that arrives while another is being handled is
// dropped, never queued, so no reporting thread ever waits for another.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace orvane {

// Never runs on an audio thread: on the device-watch handler thread, or on
// the thread that releases the stream. It must not wait for long.
using StreamErrorCallback = std::move_only_function<void(std::string_view text)>;

class StreamErrorGuard {
 public:
  explicit StreamErrorGuard(StreamErrorCallback callback) : callback_(std::move(callback)) {}

  // Any thread. False when the report was dropped.
  bool report(std::string_view text) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (callback_) callback_(text);
    return true;
  }

 private:
  std::mutex mutex_;
  StreamErrorCallback callback_;
};

}  // namespace orvane
