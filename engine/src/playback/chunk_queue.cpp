#include "playback/chunk_queue.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace orvane {

// A bounded ring of cells with sequence numbers (Vyukov's design): a cell
// whose sequence equals a position is free for the sender that claims that
// position, and one whose sequence is position + 1 holds that position's
// chunk for the receiver.
//
// A sender that finds the ring full registers in `waiting_senders` and then
// looks at the ring again; the receiver frees a cell and then looks at
// `waiting_senders`. Those four accesses are sequentially consistent, so at
// least one side sees the other: the sender finds the free cell, or the
// receiver wakes it.
struct ChunkQueueState {
  struct Cell {
    std::atomic<std::size_t> sequence{0};
    std::vector<float> chunk;  // written by the claiming sender, then taken by the receiver
  };

  ChunkQueueState() {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i].sequence.store(i, std::memory_order_relaxed);
    }
  }

  // Moves `chunk` into a free cell; false, leaving `chunk` alone, when full.
  bool try_push(std::vector<float>& chunk) {
    std::size_t position = enqueue_position.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells[position % cells.size()];
      const std::size_t sequence = cell.sequence.load(std::memory_order_seq_cst);
      const auto lag = static_cast<std::intptr_t>(sequence - position);
      if (lag == 0) {
        if (enqueue_position.compare_exchange_weak(position, position + 1,
                                                   std::memory_order_relaxed)) {
          cell.chunk = std::move(chunk);
          cell.sequence.store(position + 1, std::memory_order_release);
          return true;
        }
      } else if (lag < 0) {
        return false;  // the receiver has not yet taken this cell's previous chunk
      } else {
        position = enqueue_position.load(std::memory_order_relaxed);
      }
    }
  }

  // The chunk at the head, or nothing while the head cell is not yet filled.
  std::optional<std::vector<float>> try_pop() {
    Cell& cell = cells[dequeue_position % cells.size()];
    if (cell.sequence.load(std::memory_order_acquire) != dequeue_position + 1) return std::nullopt;
    std::optional<std::vector<float>> chunk(std::move(cell.chunk));
    cell.sequence.store(dequeue_position + cells.size(), std::memory_order_seq_cst);
    ++dequeue_position;
    return chunk;
  }

  // Taking the lock orders this wake after any sender's check-then-wait.
  void notify_senders() {
    std::lock_guard lock(mutex);
    room_or_flags_changed.notify_all();
  }

  std::array<Cell, kChunkQueueCapacity> cells;
  alignas(64) std::atomic<std::size_t> enqueue_position{0};  // claimed by senders
  alignas(64) std::size_t dequeue_position = 0;              // the receiving end's thread only
  std::atomic<bool> receiver_alive{true};                    // cleared once, by the receiving end
  std::atomic<std::size_t> waiting_senders{0};               // changed under `mutex`
  std::mutex mutex;
  std::condition_variable room_or_flags_changed;
};

ChunkQueueEnds create_chunk_queue() {
  auto state = std::make_shared<ChunkQueueState>();
  return ChunkQueueEnds{OutputChunkSender(state), OutputChunkReceiver(state)};
}

namespace {

// Queues `chunk`, waiting while the queue is full, until `deadline` when
// there is one.
std::expected<void, SendRefusal> send_waiting(
    ChunkQueueState& queue, std::vector<float> chunk, const std::atomic<bool>& playing,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!queue.receiver_alive.load(std::memory_order_acquire)) {
    return std::unexpected(SendRefusal{std::move(chunk), SendRefusalReason::Closed});
  }
  if (queue.try_push(chunk)) return {};

  std::unique_lock lock(queue.mutex);
  queue.waiting_senders.fetch_add(1, std::memory_order_seq_cst);
  std::optional<SendRefusalReason> refusal;
  bool timed_out = false;
  for (;;) {
    // Flags are read under the lock that their clearers take to wake us.
    if (!queue.receiver_alive.load(std::memory_order_relaxed)) {
      refusal = SendRefusalReason::Closed;
      break;
    }
    if (queue.try_push(chunk)) break;
    if (!playing.load(std::memory_order_relaxed)) {
      refusal = SendRefusalReason::Stopped;
      break;
    }
    if (timed_out) {
      refusal = SendRefusalReason::TimedOut;
      break;
    }
    if (!deadline) {
      queue.room_or_flags_changed.wait(lock);
    } else {
      // One more look after the deadline, so that a change made at it counts.
      timed_out =
          queue.room_or_flags_changed.wait_until(lock, *deadline) == std::cv_status::timeout;
    }
  }
  queue.waiting_senders.fetch_sub(1, std::memory_order_relaxed);
  if (refusal) return std::unexpected(SendRefusal{std::move(chunk), *refusal});
  return {};
}

}  // namespace

std::expected<void, std::vector<float>> OutputChunkSender::send(
    std::vector<float> chunk, const std::atomic<bool>& playing) const {
  auto sent = send_waiting(*state_, std::move(chunk), playing, std::nullopt);
  if (!sent) return std::unexpected(std::move(sent.error().chunk));
  return {};
}

std::expected<void, SendRefusal> OutputChunkSender::send_until(
    std::vector<float> chunk, const std::atomic<bool>& playing,
    std::chrono::steady_clock::time_point deadline) const {
  return send_waiting(*state_, std::move(chunk), playing, deadline);
}

void OutputChunkSender::wake_senders() const { state_->notify_senders(); }

std::size_t OutputChunkSender::waiting_sender_count() const {
  return state_->waiting_senders.load(std::memory_order_relaxed);
}

OutputChunkReceiver& OutputChunkReceiver::operator=(OutputChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

OutputChunkReceiver::~OutputChunkReceiver() { release(); }

void OutputChunkReceiver::release() {
  if (!state_) return;
  state_->receiver_alive.store(false, std::memory_order_release);
  state_->notify_senders();
  state_.reset();
}

std::optional<std::vector<float>> OutputChunkReceiver::try_receive() {
  std::optional<std::vector<float>> chunk = state_->try_pop();
  if (chunk && state_->waiting_senders.load(std::memory_order_seq_cst) > 0) {
    state_->notify_senders();
  }
  return chunk;
}

}  // namespace orvane
