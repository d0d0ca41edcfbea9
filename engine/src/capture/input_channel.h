// The capture road's input channel: the hand-off of device buffers from the
// audio input thread (its one producer) to the capture worker (its one
// consumer). Unbounded: the producer never waits for the consumer.
//
// The send copies the samples into a buffer the worker has handed back (a
// free list, see free_list.h) and queues it in a list of fixed-size blocks
// that are reused once the worker has emptied them. Memory is taken only
// when the worker has fallen behind: no buffer has come back yet, or the
// queue outgrows its blocks (or a device buffer is larger than those the
// channel was made for). Out of memory then, that buffer's samples are
// dropped. A steady stream allocates and frees nothing. All waiting is done
// by the receiver, on a sequence word (a futex).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace orvane {

namespace detail {
class InputQueue;
}

// The samples of one delivered device buffer, interleaved, channel 0 first
// in each frame; may be empty.
struct InputBuffer {
  std::vector<float> samples;
  InputBuffer* next_free = nullptr;  // the channel's link while the buffer is spare
};

// A received buffer, owned by the receiver until it hands it back.
using InputChunk = std::unique_ptr<InputBuffer>;

// Chunks per block of the queue.
inline constexpr std::size_t kInputQueueBlockChunks = 32;

struct InputChannel;

// The only sending end, used on the audio input thread; move-only. Dropping
// it disconnects the channel: the receiver still gets every chunk queued
// before, then disconnection.
class InputSender {
 public:
  InputSender(InputSender&& other) noexcept = default;
  InputSender& operator=(InputSender&& other) noexcept;
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;
  ~InputSender();

  // Real-time safe: never waits, takes no lock, does no I/O, and allocates
  // only when the worker has fallen behind (see above). Queues a copy of the
  // samples and wakes a waiting receiver. False, with nothing queued, when
  // the receiving end is gone or the memory a lagging worker needs cannot be
  // had. Not for a moved-from sender.
  bool send(std::span<const float> samples) noexcept;

 private:
  friend InputChannel make_input_channel(std::size_t buffer_samples);
  explicit InputSender(std::shared_ptr<detail::InputQueue> queue);
  void disconnect();

  std::shared_ptr<detail::InputQueue> queue_;  // null once moved from
};

// The only receiving end, used by the capture worker; move-only. Dropping it
// makes every later send fail.
class InputReceiver {
 public:
  InputReceiver(InputReceiver&& other) noexcept = default;
  InputReceiver& operator=(InputReceiver&& other) noexcept;
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;
  ~InputReceiver();

  // The oldest queued chunk, waiting while none is queued; null once the
  // sending end is gone and nothing is left. Not for a moved-from receiver.
  InputChunk receive();

  // Hands a received chunk's buffer back for the sender to fill again (or
  // frees it, when more buffers are about than a steady stream needs).
  void give_back(InputChunk chunk);

 private:
  friend InputChannel make_input_channel(std::size_t buffer_samples);
  explicit InputReceiver(std::shared_ptr<detail::InputQueue> queue);
  void leave();

  std::shared_ptr<detail::InputQueue> queue_;  // null once moved from
};

struct InputChannel {
  InputSender sender;
  InputReceiver receiver;
};

// A new, empty channel. Its spare buffers, with room for buffer_samples
// samples (one device buffer) each, are made now, so that a stream whose
// worker lags by a few buffers at most takes no memory from its first
// buffer on.
InputChannel make_input_channel(std::size_t buffer_samples);

}  // namespace orvane
