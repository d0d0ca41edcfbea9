// The shared state behind the chunk channel's ends: a single-producer queue
// of chunks in a linked list of fixed-size blocks, with the receivers' wait
// on a sequence word (a futex underneath).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "capture/capture_chunk.h"

namespace orvane::detail {

class ChunkQueue {
 public:
  ChunkQueue();
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;
  // Frees every block and the chunks still queued in them.
  ~ChunkQueue();

  // Producer (the sending end's thread) only. False, with the chunk left as
  // it was, when no receiver is left. Never waits, takes no lock.
  bool push(CaptureChunk& chunk);
  // Producer only, once: no more pushes; wakes every waiting receiver.
  void close_sending();

  // Any receiver; receivers take turns under receive_mutex_.
  std::optional<CaptureChunk> pop_wait();

  void add_receiver();
  void remove_receiver();

  static constexpr std::size_t kBlockSize = 32;

 private:
  struct Block {
    std::array<CaptureChunk, kBlockSize> slots;  // emptied as they are taken
    std::atomic<Block*> next{nullptr};           // written by the producer only
  };

  // A block for the producer to fill next: one the receivers have left
  // behind, else a new one.
  Block* spare_block();
  // Under receive_mutex_, with an item known to be queued.
  CaptureChunk take_front();

  // Producer-owned: the blocks from oldest_ up to (not including) the
  // receivers' current block are empty and may be reused.
  Block* oldest_;
  Block* tail_;
  std::size_t tail_index_ = 0;
  std::uint64_t pushed_count_ = 0;
  std::uint32_t sequence_count_ = 0;

  // Written by the producer, read by the receivers.
  alignas(64) std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint32_t> sequence_{0};  // bumped after each push and at close
  std::atomic<bool> sending_open_{true};

  // Written by the receivers, read by the producer.
  alignas(64) std::atomic<Block*> receivers_block_;
  std::atomic<std::size_t> receivers_{0};

  // Receiver-owned, under receive_mutex_.
  std::mutex receive_mutex_;
  Block* head_;
  std::size_t head_index_ = 0;
  std::uint64_t popped_ = 0;
};

}  // namespace orvane::detail
