// The playback road's hand-off: a bounded queue of chunks from the writers
// (the JavaScript thread and the playback session's waiter) to the render
// callback, with a return path that brings each finished chunk's storage
// back to the writers, who free it.
//
// Audio-thread contract: the receiving end never waits, takes no lock,
// allocates and frees nothing. It wakes a sender waiting for room, or a
// drain waiting for its marker, through a wake word (a futex wake, which
// never blocks), only when one waits and at most once per render call.
// Senders take turns on a lock of their own, which the receiving end never
// touches; every wait happens on the sending side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvane {

inline constexpr std::size_t kOutputQueueCapacity = 32;

// Counted by the render callback once everything queued before it has been
// written into device buffers. The queue numbers the markers as they go in,
// so that a drain knows which count is its own.
struct DrainMarker {
  friend bool operator==(DrainMarker, DrainMarker) = default;
};

// Interleaved samples, or a drain marker.
using OutputChunk = std::variant<std::vector<float>, DrainMarker>;

// The memory a chunk of samples holds, counted where it enters a queue and
// where its storage is freed.
inline std::size_t sample_bytes(const std::vector<float>& samples) {
  return samples.capacity() * sizeof(float);
}

// Why a send handed its chunk back.
enum class SendRefusalReason {
  Closed,    // the receiving end has been released
  Stopped,   // `playing` was clear while the queue was full
  TimedOut,  // the deadline passed while the queue was full
};

struct SendRefusal {
  OutputChunk chunk;
  SendRefusalReason reason;
};

// What a queued chunk learns: how many markers went in before it, which for
// a marker is its own ordinal (the render callback's count passes it once
// that marker has been played).
struct SendReceipt {
  std::uint64_t markers_before = 0;
};

using SendResult = std::expected<SendReceipt, SendRefusal>;

struct OutputQueueState;
struct OutputQueue;

// A new empty queue of kOutputQueueCapacity chunks.
OutputQueue make_output_queue();

// A sending end. Copies share the queue; each copy is used by one thread at
// a time. A moved-from end may only be destroyed or assigned to, as may a
// moved-from receiving end.
class OutputSender {
 public:
  // Frees the storage of the chunks the render callback has finished, then
  // queues `chunk`, waiting while the queue is full. Refuses, handing the
  // chunk back, when the receiving end has been released (before or while
  // waiting) or when `playing` is clear once it has found the queue full,
  // whatever room the ending stream makes afterwards. Whoever clears
  // `playing` must call wake_waiters() afterwards.
  SendResult send(OutputChunk chunk, const std::atomic<bool>& playing) const;

  // As send(), but waits for room only until `deadline`: TimedOut then, with
  // the chunk handed back unqueued. A deadline already past still queues a
  // chunk that fits.
  SendResult send_until(OutputChunk chunk, const std::atomic<bool>& playing,
                        std::chrono::steady_clock::time_point deadline) const;

  // Frees the storage of the chunks the render callback has finished.
  void free_returned() const;

  // Wakes every waiting sender and every waiter for progress so that they
  // look at their flags again. Call it after every store that clears a
  // `playing` flag passed to send(). Real-time safe: takes no lock, never
  // waits (a futex wake when anyone waits).
  void wake_waiters() const;

  // A wait for what the render callback does (a drain's marker counted):
  // read progress() first, then look at the condition, then sleep. The sleep
  // ends when the render callback has taken anything since `seen`, when
  // wake_waiters() ran or the receiving end went, or at `deadline` when
  // there is one.
  std::uint32_t progress() const;
  void sleep_for_progress(std::uint32_t seen,
                          std::optional<std::chrono::steady_clock::time_point> deadline) const;

  // How many senders and progress waiters are asleep or about to be, and
  // how many chunks are queued; for tests that need to know that one has
  // started waiting or that a chunk is in.
  std::size_t waiter_count() const;
  std::size_t queued_count() const;

  // The bytes of sample storage sent into the queue and not yet freed:
  // queued, being played, or played and not yet freed by a sender. What
  // the collector is told the queue weighs.
  std::size_t held_bytes() const;

 private:
  friend OutputQueue make_output_queue();
  explicit OutputSender(std::shared_ptr<OutputQueueState> state) : state_(std::move(state)) {}

  std::shared_ptr<OutputQueueState> state_;
};

// The one receiving end, used by one thread at a time (the render
// callback's); move-only. Releasing it fails every waiting and later send
// and frees what is still queued. Storage returned but not yet freed goes
// with the next send or the last end.
class OutputReceiver {
 public:
  OutputReceiver(OutputReceiver&&) noexcept = default;
  OutputReceiver& operator=(OutputReceiver&& other) noexcept;
  OutputReceiver(const OutputReceiver&) = delete;
  OutputReceiver& operator=(const OutputReceiver&) = delete;
  ~OutputReceiver();

  // The oldest queued chunk, or nothing when none is queued (whether or not
  // any sending end is left); wakes the waiters when it takes one.
  // Real-time safe.
  std::optional<OutputChunk> try_receive();

  // Hands the storage of a finished chunk back to the senders, who free it.
  // Real-time safe: the return path holds every chunk the queue can have out
  // at once, so it never needs to grow. Only storage that came out of this
  // queue may be given back.
  void give_back(std::vector<float>&& samples);

 private:
  friend OutputQueue make_output_queue();
  friend class OutputTake;
  explicit OutputReceiver(std::shared_ptr<OutputQueueState> state) : state_(std::move(state)) {}
  void release();

  std::shared_ptr<OutputQueueState> state_;
};

// One render call's taking: at most the chunks that were queued when it
// began, however fast senders refill the queue, and one wake of the waiters
// at its end, when it took anything. Real-time safe.
class OutputTake {
 public:
  explicit OutputTake(OutputReceiver& receiver);
  OutputTake(const OutputTake&) = delete;
  OutputTake& operator=(const OutputTake&) = delete;
  ~OutputTake();

  // The oldest chunk of those queued at the start that is still queued.
  std::optional<OutputChunk> next();

 private:
  OutputQueueState& queue_;
  std::uint64_t end_;  // one past the last chunk this call may take
  bool took_ = false;
};

struct OutputQueue {
  OutputSender sender;
  OutputReceiver receiver;
};

}  // namespace orvane
