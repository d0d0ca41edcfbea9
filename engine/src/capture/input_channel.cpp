#include "capture/input_channel.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <new>
#include <utility>

#include "capture/free_list.h"
#include "realtime.h"

namespace orvane {

namespace detail {

namespace {

// The producer takes memory only through here, when the worker has fallen
// behind. Out of memory it drops that buffer's samples: false.
template <typename Allocate>
bool allocate_on_audio_thread(Allocate allocate) noexcept {
  // Deliberate: memory for a lagging worker rather than lost samples.
  const RealtimeExemption exempt;
  try {
    allocate();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// The state both ends share; destroyed with the last end, on the thread
// that drops it (never the audio thread: the sender goes with its stream's
// release).
class InputQueue {
 public:
  explicit InputQueue(std::size_t buffer_samples)
      : oldest_(new Block), tail_(oldest_), receivers_block_(oldest_), head_(oldest_) {
    for (std::size_t i = 0; i < kSpareBuffers; ++i) {
      auto* buffer = new InputBuffer;
      buffer->samples.reserve(buffer_samples);
      spare_.give_back(buffer);
    }
    buffers_.store(kSpareBuffers, std::memory_order_relaxed);
  }
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Frees every block and the chunks still queued in them; the free list
  // frees the spare buffers.
  ~InputQueue() {
    // Every block ever made is on the list from oldest_, reused ones included,
    // and every slot not taken yet holds its chunk.
    for (Block* block = oldest_; block != nullptr;) {
      for (InputBuffer* chunk : block->slots) delete chunk;
      delete std::exchange(block, block->next.load(std::memory_order_relaxed));
    }
  }

  // Producer only.
  bool push(std::span<const float> samples) noexcept {
    if (!receiving_open_.load(std::memory_order_acquire)) return false;
    if (tail_index_ == kInputQueueBlockChunks && !append_block()) return false;
    InputBuffer* buffer = buffer_for(samples.size());
    if (buffer == nullptr) return false;
    // Within the capacity a buffer keeps, this copies and allocates nothing.
    buffer->samples.assign(samples.begin(), samples.end());
    tail_->slots[tail_index_++] = buffer;
    pushed_.store(++pushed_count_, std::memory_order_release);
    sequence_.store(++sequence_count_, std::memory_order_release);
    {
      // Deliberate: a futex wake of the waiting worker never blocks (without one, a load).
      const RealtimeExemption exempt;
      sequence_.notify_one();
    }
    return true;
  }

  // Producer only, once: no more pushes; wakes a waiting receiver.
  void close_sending() {
    sending_open_.store(false, std::memory_order_release);
    sequence_.store(++sequence_count_, std::memory_order_release);
    sequence_.notify_one();
  }

  // Consumer only.
  InputChunk pop_wait() {
    for (;;) {
      // The sequence is read first, so a push or close after these checks
      // changes it and the wait below returns at once.
      const std::uint32_t seen = sequence_.load(std::memory_order_acquire);
      // A closed channel has published all its pushes before the close.
      const bool open = sending_open_.load(std::memory_order_acquire);
      if (popped_ < pushed_.load(std::memory_order_acquire)) return take_front();
      if (!open) return nullptr;
      sequence_.wait(seen, std::memory_order_acquire);
    }
  }

  // Consumer only.
  void give_back(InputChunk chunk) {
    if (buffers_.load(std::memory_order_relaxed) > kMostBuffers) {
      // Left over from a time the worker was behind.
      chunk.reset();
      buffers_.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    chunk->samples.clear();  // keeps its capacity
    spare_.give_back(chunk.release());
  }

  // Consumer only, once.
  void close_receiving() { receiving_open_.store(false, std::memory_order_release); }

 private:
  // Buffers kept for reuse at most; more exist only while the worker is
  // further behind. All are made with the channel (their pages are touched
  // only when used, and the last one back is used first), so a worker that
  // lags by up to this many buffers never makes the sender take memory.
  static constexpr std::size_t kMostBuffers = 8;
  static constexpr std::size_t kSpareBuffers = kMostBuffers;

  struct Block {
    // Owned chunks, null once taken (or not yet filled).
    std::array<InputBuffer*, kInputQueueBlockChunks> slots{};
    std::atomic<Block*> next{nullptr};  // written by the producer only
  };

  // Producer only: a buffer with room for `count` samples, spare or else new;
  // null when the memory cannot be had.
  InputBuffer* buffer_for(std::size_t count) noexcept {
    InputBuffer* buffer = spare_.take();
    if (buffer == nullptr) {
      // The worker has fallen behind: the one case where the channel grows.
      if (!allocate_on_audio_thread([&] { buffer = new InputBuffer; })) return nullptr;
      buffers_.fetch_add(1, std::memory_order_relaxed);
    }
    // A new buffer, or a device buffer larger than the channel was made for.
    if (buffer->samples.capacity() < count &&
        !allocate_on_audio_thread([&] { buffer->samples.reserve(count); })) {
      spare_.put_back(buffer);
      return nullptr;
    }
    return buffer;
  }

  // Producer only: moves the tail on to a block the receiver has left
  // behind, or else a new one; false when the memory cannot be had.
  bool append_block() noexcept {
    Block* next = nullptr;
    // Acquire: the receiver has finished with every block before its own.
    if (oldest_ != receivers_block_.load(std::memory_order_acquire)) {
      next = oldest_;
      oldest_ = next->next.load(std::memory_order_relaxed);
      next->next.store(nullptr, std::memory_order_relaxed);
    } else if (!allocate_on_audio_thread([&] { next = new Block; })) {
      return false;
    }
    tail_->next.store(next, std::memory_order_release);
    tail_ = next;
    tail_index_ = 0;
    return true;
  }

  // Consumer only, with a chunk known to be queued.
  InputChunk take_front() {
    if (head_index_ == kInputQueueBlockChunks) {
      head_ = head_->next.load(std::memory_order_acquire);
      head_index_ = 0;
      // Release: the producer may reuse the block just left once it sees this.
      receivers_block_.store(head_, std::memory_order_release);
    }
    ++popped_;
    return InputChunk(std::exchange(head_->slots[head_index_++], nullptr));
  }

  // Producer-owned: the blocks from oldest_ up to (not including) the
  // receiver's current block are empty and may be reused.
  Block* oldest_;
  Block* tail_;
  std::size_t tail_index_ = 0;
  std::uint64_t pushed_count_ = 0;
  std::uint32_t sequence_count_ = 0;

  // Written by the producer, read by the receiver.
  alignas(64) std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint32_t> sequence_{0};  // bumped after each push and at close
  std::atomic<bool> sending_open_{true};

  // Written by the receiver, read by the producer.
  alignas(64) std::atomic<Block*> receivers_block_;
  std::atomic<bool> receiving_open_{true};

  // Given back by the receiver, taken by the producer.
  FreeList<InputBuffer> spare_;
  // Buffers in existence: queued, in the receiver's hands or spare. Grown by
  // the producer, shrunk by the receiver.
  std::atomic<std::size_t> buffers_{0};

  // Receiver-owned.
  Block* head_;
  std::size_t head_index_ = 0;
  std::uint64_t popped_ = 0;
};

}  // namespace detail

InputChannel make_input_channel(std::size_t buffer_samples) {
  auto queue = std::make_shared<detail::InputQueue>(buffer_samples);
  return InputChannel{InputSender(queue), InputReceiver(queue)};
}

InputSender::InputSender(std::shared_ptr<detail::InputQueue> queue) : queue_(std::move(queue)) {}

InputSender& InputSender::operator=(InputSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

InputSender::~InputSender() { disconnect(); }

void InputSender::disconnect() {
  if (queue_ == nullptr) return;
  queue_->close_sending();
  queue_.reset();
}

bool InputSender::send(std::span<const float> samples) noexcept {
  assert(queue_ != nullptr);
  return queue_->push(samples);
}

InputReceiver::InputReceiver(std::shared_ptr<detail::InputQueue> queue)
    : queue_(std::move(queue)) {}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    leave();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

InputReceiver::~InputReceiver() { leave(); }

void InputReceiver::leave() {
  if (queue_ == nullptr) return;
  queue_->close_receiving();
  queue_.reset();
}

InputChunk InputReceiver::receive() {
  assert(queue_ != nullptr);
  return queue_->pop_wait();
}

void InputReceiver::give_back(InputChunk chunk) {
  assert(queue_ != nullptr);
  if (chunk != nullptr) queue_->give_back(std::move(chunk));
}

}  // namespace orvane
