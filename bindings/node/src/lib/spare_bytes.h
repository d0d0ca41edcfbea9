// Chunk storage on its way back from JavaScript to the capture worker: when
// V8 collects a chunk's Buffer, its bytes come here, and the worker encodes
// later chunks into them instead of touching fresh pages. At a wide format
// (32 channels at 384 kHz: 49 MB/s) fresh pages cost more than the chunks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/free_list.h"

namespace orvane::node {

// Shared by a capture run's chunk callback and every Buffer it made, so it
// lives until the last of them goes.
class SpareBytes {
 public:
  // JavaScript thread (the one giver): keeps the storage for reuse, or frees
  // it when more is kept than a collection gives back at once.
  void give_back(std::vector<std::uint8_t> bytes) {
    if (count_.load(std::memory_order_relaxed) >= kMostKept) return;
    bytes.clear();  // keeps its capacity
    list_.give_back(new Node{std::move(bytes)});
    count_.fetch_add(1, std::memory_order_relaxed);
  }

  // Capture worker thread (the one taker): storage given back last, or none.
  std::vector<std::uint8_t> take() {
    Node* node = list_.take();
    if (node == nullptr) return {};
    count_.fetch_sub(1, std::memory_order_relaxed);
    std::vector<std::uint8_t> bytes = std::move(node->bytes);
    delete node;
    return bytes;
  }

 private:
  // V8 collects external memory about every 64 MB; at 100 chunks of 480 KiB
  // a second that is some 130 Buffers at once.
  static constexpr std::size_t kMostKept = 256;

  struct Node {
    std::vector<std::uint8_t> bytes;
    Node* next_free = nullptr;
  };
  FreeList<Node> list_;
  std::atomic<std::size_t> count_{0};  // about how many are kept
};

}  // namespace orvane::node
