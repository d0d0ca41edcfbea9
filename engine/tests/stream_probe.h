// What a test stream's callbacks saw, safe to read from the test thread, with
// waits on events (never on time) for what the device-watch thread reports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_stream.h"
#include "realtime.h"

namespace orvane::testing {

class StreamProbe {
 public:
  InputDataCallback data() {
    return [this, alive = alive_](const void* data, std::size_t bytes) {
      // The probe's own records, kept for the test, are no part of the audio path.
      const RealtimeExemption exempt;
      std::lock_guard lock(mutex_);
      const auto* samples = static_cast<const float*>(data);
      captured_.insert(captured_.end(), samples, samples + bytes / sizeof(float));
      buffer_bytes_.push_back(bytes);
      changed_.notify_all();
    };
  }
  // Writes `value` into every sample.
  OutputRenderCallback render(float value) {
    return [this, value, alive = alive_](void* data, std::size_t bytes) {
      auto* samples = static_cast<float*>(data);
      std::fill_n(samples, bytes / sizeof(float), value);
      // The probe's own records, kept for the test, are no part of the audio path.
      const RealtimeExemption exempt;
      std::lock_guard lock(mutex_);
      buffer_bytes_.push_back(bytes);
      changed_.notify_all();
    };
  }
  StreamErrorCallback errors() {
    return [this, alive = alive_](std::string_view text) {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(text);
      error_threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Counts the stops; real-time safe, as the layer needs it to be.
  StopNowAction stop_now() {
    return [this, alive = alive_] { stops_.fetch_add(1); };
  }
  DefaultDeviceLossCallback default_loss() {
    return [this, alive = alive_] {
      std::lock_guard lock(mutex_);
      ++default_losses_;
      changed_.notify_all();
    };
  }

  // True once `done` holds; false after a minute, which only a broken build reaches.
  template <typename Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return done(*this); });
  }

  // Whether every callback handed out so far has been destroyed.
  bool callbacks_freed() const { return alive_.use_count() == 1; }

  std::vector<float> captured() {
    std::lock_guard lock(mutex_);
    return captured_;
  }
  std::vector<std::size_t> buffer_bytes() {
    std::lock_guard lock(mutex_);
    return buffer_bytes_;
  }
  std::vector<std::string> error_texts() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // The threads the error callback ran on, one per text.
  std::vector<std::thread::id> error_threads() {
    std::lock_guard lock(mutex_);
    return error_threads_;
  }
  int default_losses() {
    std::lock_guard lock(mutex_);
    return default_losses_;
  }
  int stops() const { return stops_.load(); }

  // For wait(): the fields as they stand under the lock.
  std::size_t buffers_unlocked() const { return buffer_bytes_.size(); }
  std::size_t errors_unlocked() const { return errors_.size(); }
  int default_losses_unlocked() const { return default_losses_; }

 private:
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> captured_;
  std::vector<std::size_t> buffer_bytes_;
  std::vector<std::string> errors_;
  std::vector<std::thread::id> error_threads_;
  int default_losses_ = 0;
  std::atomic<int> stops_{0};
};

}  // namespace orvane::testing
