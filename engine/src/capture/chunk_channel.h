// The capture road's chunk channel: unbounded, with exactly one sending end
// (the audio thread's) and receiving ends that can be cloned.
//
// The send never waits and takes no lock: it is a single-producer push into
// a list of fixed-size blocks. A block is allocated only when the queue
// outgrows the blocks it has; blocks the receivers have emptied are reused,
// so a steady stream allocates nothing in the channel. All waiting is done
// by the receivers. Whatever is still queued is freed with the last end.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "capture/capture_chunk.h"

namespace orvane {

namespace detail {
class ChunkQueue;
}

struct ChunkChannel;

// The only sending end; move-only. Dropping it disconnects the channel: the
// receivers still get every chunk queued before, then disconnection.
class ChunkSender {
 public:
  ChunkSender(ChunkSender&& other) noexcept = default;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender();

  // Real-time safe: never waits, takes no lock, does no I/O. Queues the chunk
  // and wakes a waiting receiver; hands the chunk back, unchanged, only when
  // no receiving end is left. Not for a moved-from sender.
  std::expected<void, CaptureChunk> send(CaptureChunk chunk);

 private:
  friend ChunkChannel make_chunk_channel();
  explicit ChunkSender(std::shared_ptr<detail::ChunkQueue> queue);
  void disconnect();

  std::shared_ptr<detail::ChunkQueue> queue_;  // null once moved from
};

// A receiving end; move-only, with clone() for a further end. Receivers of
// one channel may be used on different threads; their receives take turns.
class ChunkReceiver {
 public:
  ChunkReceiver(ChunkReceiver&& other) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  // Another receiving end of the same channel. Not for a moved-from receiver.
  ChunkReceiver clone() const;

  // The oldest queued chunk, waiting while the queue is empty. Empty
  // (disconnected) only when the sending end is gone and nothing is queued.
  // Holds no lock that the sender takes. Not for a moved-from receiver.
  std::optional<CaptureChunk> receive();

 private:
  friend ChunkChannel make_chunk_channel();
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueue> queue);
  void leave();

  std::shared_ptr<detail::ChunkQueue> queue_;  // null once moved from
};

struct ChunkChannel {
  ChunkSender sender;
  ChunkReceiver receiver;
};

// A new, empty channel with its one sending end and a first receiving end.
ChunkChannel make_chunk_channel();

}  // namespace orvane
