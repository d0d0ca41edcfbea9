#include "capture/chunk_queue.h"

#include <utility>

namespace orvane::detail {

ChunkQueue::ChunkQueue()
    : oldest_(new Block), tail_(oldest_), receivers_block_(oldest_), head_(oldest_) {}

ChunkQueue::~ChunkQueue() {
  // Every block ever made is on the list from oldest_, reused ones included.
  for (Block* block = oldest_; block != nullptr;) {
    Block* next = block->next.load(std::memory_order_relaxed);
    delete block;
    block = next;
  }
}

ChunkQueue::Block* ChunkQueue::spare_block() {
  // Acquire: the receivers have finished with every block before theirs.
  if (oldest_ != receivers_block_.load(std::memory_order_acquire)) {
    Block* reused = oldest_;
    oldest_ = reused->next.load(std::memory_order_relaxed);
    reused->next.store(nullptr, std::memory_order_relaxed);
    return reused;
  }
  return new Block;
}

bool ChunkQueue::push(CaptureChunk& chunk) {
  if (receivers_.load(std::memory_order_acquire) == 0) return false;
  if (tail_index_ == kBlockSize) {
    Block* next = spare_block();
    tail_->next.store(next, std::memory_order_release);
    tail_ = next;
    tail_index_ = 0;
  }
  // The slot is empty, so the move frees nothing.
  tail_->slots[tail_index_++] = std::move(chunk);
  pushed_.store(++pushed_count_, std::memory_order_release);
  sequence_.store(++sequence_count_, std::memory_order_release);
  // Without a waiter this is a load; with one, a futex wake, which never blocks.
  sequence_.notify_one();
  return true;
}

void ChunkQueue::close_sending() {
  sending_open_.store(false, std::memory_order_release);
  sequence_.store(++sequence_count_, std::memory_order_release);
  sequence_.notify_all();
}

std::optional<CaptureChunk> ChunkQueue::pop_wait() {
  std::lock_guard lock(receive_mutex_);
  for (;;) {
    // The sequence is read first, so a push or close after these checks
    // changes it and the wait below returns at once.
    const std::uint32_t seen = sequence_.load(std::memory_order_acquire);
    // A closed channel has published all its pushes before the close.
    const bool open = sending_open_.load(std::memory_order_acquire);
    if (popped_ < pushed_.load(std::memory_order_acquire)) return take_front();
    if (!open) return std::nullopt;
    sequence_.wait(seen, std::memory_order_acquire);
  }
}

CaptureChunk ChunkQueue::take_front() {
  if (head_index_ == kBlockSize) {
    head_ = head_->next.load(std::memory_order_acquire);
    head_index_ = 0;
    // Release: the producer may reuse the block just left once it sees this.
    receivers_block_.store(head_, std::memory_order_release);
  }
  ++popped_;
  return std::exchange(head_->slots[head_index_++], CaptureChunk{});
}

void ChunkQueue::add_receiver() { receivers_.fetch_add(1, std::memory_order_relaxed); }

void ChunkQueue::remove_receiver() { receivers_.fetch_sub(1, std::memory_order_release); }

}  // namespace orvane::detail
