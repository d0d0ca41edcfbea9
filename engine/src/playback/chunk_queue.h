// The playback chunk queue: a bounded multi-producer, single-consumer queue
// of sample chunks. An empty chunk is a drain marker.
//
// Audio-thread contract: the receiving end's try_receive never waits. It
// takes the queue's own lock only to wake a sender that waits for room, and
// only when one does; senders hold that lock just long enough to check their
// conditions and move a chunk in. Every other wait happens on the sending side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

inline constexpr std::size_t kChunkQueueCapacity = 32;

struct ChunkQueueState;
struct ChunkQueueEnds;

// Why a send handed its chunk back.
enum class SendRefusalReason {
  Closed,    // the receiving end has been released
  Stopped,   // `playing` was clear while the queue was full
  TimedOut,  // the deadline passed while the queue was full
};

struct SendRefusal {
  std::vector<float> chunk;
  SendRefusalReason reason;
};

// A new empty queue of kChunkQueueCapacity chunks.
ChunkQueueEnds create_chunk_queue();

// A sending end. Copies share the queue; each copy is used by one thread at
// a time (the JavaScript thread, or a worker-pool task). A moved-from end
// may only be destroyed or assigned to, as may a moved-from receiving end.
class OutputChunkSender {
 public:
  // Queues `chunk`, waiting while the queue is full. Fails, handing the chunk
  // back, when the receiving end has been released (before or while
  // waiting) or when `playing` is clear while it waits. Whoever clears
  // `playing` must call wake_senders() afterwards.
  std::expected<void, std::vector<float>> send(std::vector<float> chunk,
                                               const std::atomic<bool>& playing) const;

  // As send(), but waits for room only until `deadline`: TimedOut then, with
  // the chunk handed back unqueued. A deadline already past still queues a
  // chunk that fits.
  std::expected<void, SendRefusal> send_until(std::vector<float> chunk,
                                              const std::atomic<bool>& playing,
                                              std::chrono::steady_clock::time_point deadline) const;

  // Wakes every waiting sender so that it looks at its flags again. Call it
  // after every store that clears a `playing` flag passed to send().
  void wake_senders() const;

  // How many senders are waiting for room right now; for tests that need to
  // know that a sender has started waiting.
  std::size_t waiting_sender_count() const;

 private:
  friend ChunkQueueEnds create_chunk_queue();
  explicit OutputChunkSender(std::shared_ptr<ChunkQueueState> state) : state_(std::move(state)) {}

  std::shared_ptr<ChunkQueueState> state_;
};

// The one receiving end; move-only. Releasing it fails every waiting and
// later send. Whatever is still queued is freed when the last end goes.
class OutputChunkReceiver {
 public:
  OutputChunkReceiver(OutputChunkReceiver&&) noexcept = default;
  OutputChunkReceiver& operator=(OutputChunkReceiver&& other) noexcept;
  OutputChunkReceiver(const OutputChunkReceiver&) = delete;
  OutputChunkReceiver& operator=(const OutputChunkReceiver&) = delete;
  ~OutputChunkReceiver();

  // The oldest queued chunk, or nothing when none is queued (whether or not
  // any sending end is left). Never waits; safe on the audio thread.
  std::optional<std::vector<float>> try_receive();

 private:
  friend ChunkQueueEnds create_chunk_queue();
  explicit OutputChunkReceiver(std::shared_ptr<ChunkQueueState> state) : state_(std::move(state)) {}
  void release();

  std::shared_ptr<ChunkQueueState> state_;
};

struct ChunkQueueEnds {
  OutputChunkSender sender;
  OutputChunkReceiver receiver;
};

}  // namespace orvane
