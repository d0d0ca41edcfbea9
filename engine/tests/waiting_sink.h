// A chunk sink for tests: keeps what the worker delivers (Float32 chunks as
// floats) and lets the test wait for a number of chunks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/chunk_sink.h"

namespace orvane::testing {

class WaitingSink final : public ChunkSink {
 public:
  void deliver(std::vector<std::uint8_t> bytes) override {
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::lock_guard lock(mutex_);
    chunks_.push_back(std::move(samples));
    changed_.notify_all();
  }

  // True once `count` chunks have come; false after a minute, which only a
  // broken build reaches.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1),
                             [&] { return chunks_.size() >= count; });
  }
  std::vector<std::vector<float>> chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<float>> chunks_;
};

}  // namespace orvane::testing
