#include "playback/output_queue.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "realtime.h"
#include "wake_word.h"

namespace orvane {
namespace {

// Senders free every returned chunk before each push, under their lock, so
// that at most the queued chunks, the one being played and the one pushed
// since can come back before the next free: twice the queue never fills.
constexpr std::size_t kReturnCapacity = 2 * kOutputQueueCapacity;

}  // namespace

// Two single-producer, single-consumer rings: `cells` from the sender that
// holds `send_mutex` to the receiver, `returned` from the receiver back to
// the sender that holds it.
//
// A waiter (a sender that finds the queue full, or a drain waiting for its
// marker's count) reads `changed`, looks at its condition, registers in
// `waiters` and sleeps while `changed` still holds what it read. The
// receiver stores what it did (`received`, a counter) and then changes the
// word and looks at `waiters`. The word, `waiters` and `received` are
// sequentially consistent, and the futex sleeps only while the word is
// unchanged, so a waiter either sees the change or is woken.
struct OutputQueueState {
  // Moves `chunk` into the next cell; nothing, leaving it alone, when full.
  // Under send_mutex.
  std::optional<SendReceipt> try_push(OutputChunk& chunk) {
    const std::uint64_t position = sent.load(std::memory_order_relaxed);
    if (position - received.load(std::memory_order_seq_cst) == cells.size()) return std::nullopt;
    const SendReceipt receipt{markers_sent};
    if (const auto* samples = std::get_if<std::vector<float>>(&chunk)) {
      held_bytes.fetch_add(sample_bytes(*samples), std::memory_order_relaxed);
    } else {
      ++markers_sent;
    }
    cells[position % cells.size()] = std::move(chunk);
    sent.store(position + 1, std::memory_order_release);
    return receipt;
  }

  // The receiving end's thread only: one past the last chunk queued now.
  std::uint64_t queued_end() const { return sent.load(std::memory_order_acquire); }

  // The receiving end's thread only: the oldest chunk before `end`, without
  // a wake; announce_change() follows.
  std::optional<OutputChunk> try_pop(std::uint64_t end) {
    const std::uint64_t position = received.load(std::memory_order_relaxed);
    if (position == end) return std::nullopt;
    // The cell keeps a moved-from chunk that owns no storage.
    std::optional<OutputChunk> chunk(std::move(cells[position % cells.size()]));
    received.store(position + 1, std::memory_order_seq_cst);
    return chunk;
  }

  // After a store that a waiter looks for.
  void announce_change() {
    changed.change();
    if (waiters.load(std::memory_order_seq_cst) > 0) {
      // Deliberate on the audio thread: a futex wake of a waiting writer or drain never blocks.
      const RealtimeExemption exempt;
      changed.wake_sleepers();
    }
  }

  // A waiter's sleep while the word holds `seen`, until `deadline` when
  // there is one; false once the deadline has passed.
  bool sleep(std::uint32_t seen, std::optional<std::chrono::steady_clock::time_point> deadline) {
    waiters.fetch_add(1, std::memory_order_seq_cst);
    bool before_deadline = true;
    if (!deadline) {
      changed.sleep_while_unchanged(seen);
    } else {
      before_deadline = changed.sleep_while_unchanged_until(seen, *deadline);
    }
    waiters.fetch_sub(1, std::memory_order_relaxed);
    return before_deadline;
  }

  // The receiving end's thread only.
  void give_back(std::vector<float> samples) {
    const std::uint64_t position = returned_in.load(std::memory_order_relaxed);
    if (position - returned_out.load(std::memory_order_acquire) == returned.size()) {
      // Cannot happen (see kReturnCapacity); `samples` would be freed here.
      count_off(samples);
      return;
    }
    returned[position % returned.size()] = std::move(samples);
    returned_in.store(position + 1, std::memory_order_release);
  }

  // Under send_mutex.
  void free_returned() {
    std::uint64_t position = returned_out.load(std::memory_order_relaxed);
    const std::uint64_t end = returned_in.load(std::memory_order_acquire);
    for (; position != end; ++position) {
      const std::vector<float> freed = std::move(returned[position % returned.size()]);
      count_off(freed);
      returned_out.store(position + 1, std::memory_order_release);
    }
  }

  // Before the storage of `samples` is freed.
  void count_off(const std::vector<float>& samples) {
    held_bytes.fetch_sub(sample_bytes(samples), std::memory_order_relaxed);
  }

  std::array<OutputChunk, kOutputQueueCapacity> cells;
  std::uint64_t markers_sent = 0;                      // under send_mutex
  alignas(64) std::atomic<std::uint64_t> sent{0};      // stored under send_mutex
  alignas(64) std::atomic<std::uint64_t> received{0};  // stored by the receiving end

  std::array<std::vector<float>, kReturnCapacity> returned;
  alignas(64) std::atomic<std::uint64_t> returned_in{0};   // stored by the receiving end
  alignas(64) std::atomic<std::uint64_t> returned_out{0};  // stored under send_mutex

  alignas(64) std::atomic<bool> receiver_alive{true};  // cleared once, by the receiving end
  std::atomic<std::size_t> waiters{0};                 // asleep on `changed`, or about to be
  // Sample storage pushed and not yet freed: added by try_push, taken off
  // where the storage is freed, by a sender or by the receiving end's
  // release (a render call only in the overflow that cannot happen).
  std::atomic<std::size_t> held_bytes{0};
  WakeWord changed;       // by each render call that took anything, a cleared flag, the release
  std::mutex send_mutex;  // senders only, never the receiving end
};

namespace {

// Queues `chunk`, waiting while the queue is full, until `deadline` when
// there is one.
SendResult send_waiting(OutputQueueState& queue, OutputChunk chunk,
                        const std::atomic<bool>& playing,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(queue.send_mutex);
  queue.free_returned();
  if (!queue.receiver_alive.load(std::memory_order_acquire)) {
    return std::unexpected(SendRefusal{std::move(chunk), SendRefusalReason::Closed});
  }
  if (auto receipt = queue.try_push(chunk)) return *receipt;

  // The queue was full: from here on a cleared `playing` refuses the chunk
  // before any room counts, since an ending stream makes room too (a render
  // call that discards the queue) and what goes in then never plays.
  bool deadline_passed = false;
  for (;;) {
    // Read before the conditions, so that a change made after them wakes us.
    const std::uint32_t seen = queue.changed.current();
    if (!queue.receiver_alive.load(std::memory_order_relaxed)) {
      return std::unexpected(SendRefusal{std::move(chunk), SendRefusalReason::Closed});
    }
    if (!playing.load(std::memory_order_relaxed)) {
      return std::unexpected(SendRefusal{std::move(chunk), SendRefusalReason::Stopped});
    }
    if (auto receipt = queue.try_push(chunk)) return *receipt;
    if (deadline_passed) {
      return std::unexpected(SendRefusal{std::move(chunk), SendRefusalReason::TimedOut});
    }
    lock.unlock();
    // One more look after the deadline, so that a change made at it counts.
    deadline_passed = !queue.sleep(seen, deadline);
    lock.lock();
    queue.free_returned();
  }
}

}  // namespace

OutputQueue make_output_queue() {
  auto state = std::make_shared<OutputQueueState>();
  return OutputQueue{OutputSender(state), OutputReceiver(state)};
}

SendResult OutputSender::send(OutputChunk chunk, const std::atomic<bool>& playing) const {
  return send_waiting(*state_, std::move(chunk), playing, std::nullopt);
}

SendResult OutputSender::send_until(OutputChunk chunk, const std::atomic<bool>& playing,
                                    std::chrono::steady_clock::time_point deadline) const {
  return send_waiting(*state_, std::move(chunk), playing, deadline);
}

void OutputSender::free_returned() const {
  std::lock_guard lock(state_->send_mutex);
  state_->free_returned();
}

void OutputSender::wake_waiters() const { state_->announce_change(); }

std::uint32_t OutputSender::progress() const { return state_->changed.current(); }

void OutputSender::sleep_for_progress(
    std::uint32_t seen, std::optional<std::chrono::steady_clock::time_point> deadline) const {
  state_->sleep(seen, deadline);
}

std::size_t OutputSender::waiter_count() const {
  return state_->waiters.load(std::memory_order_relaxed);
}

std::size_t OutputSender::queued_count() const {
  return static_cast<std::size_t>(state_->sent.load(std::memory_order_acquire) -
                                  state_->received.load(std::memory_order_acquire));
}

std::size_t OutputSender::held_bytes() const {
  return state_->held_bytes.load(std::memory_order_relaxed);
}

OutputReceiver& OutputReceiver::operator=(OutputReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

OutputReceiver::~OutputReceiver() { release(); }

void OutputReceiver::release() {
  if (!state_) return;
  state_->receiver_alive.store(false, std::memory_order_seq_cst);
  while (std::optional<OutputChunk> chunk = state_->try_pop(state_->queued_end())) {
    if (const auto* samples = std::get_if<std::vector<float>>(&*chunk)) state_->count_off(*samples);
  }
  state_->announce_change();
  state_.reset();
}

std::optional<OutputChunk> OutputReceiver::try_receive() { return OutputTake(*this).next(); }

void OutputReceiver::give_back(std::vector<float>&& samples) {
  state_->give_back(std::move(samples));
}

OutputTake::OutputTake(OutputReceiver& receiver)
    : queue_(*receiver.state_), end_(queue_.queued_end()) {}

OutputTake::~OutputTake() {
  if (took_) queue_.announce_change();
}

std::optional<OutputChunk> OutputTake::next() {
  std::optional<OutputChunk> chunk = queue_.try_pop(end_);
  if (chunk) took_ = true;
  return chunk;
}

}  // namespace orvane
