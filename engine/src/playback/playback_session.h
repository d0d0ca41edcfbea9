// One playback: the output stream, opened by the first write that holds any
// bytes, the writes and drains that feed it, and the waiter thread that
// carries out the asynchronous ones. The binding's playback class is a
// handle over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "device/openers.h"
#include "js_error.h"
#include "playback/output_stream.h"
#include "playback/playback_waiter.h"
#include "playback/queue_waits.h"

namespace orvane {

// Used on its owner's thread only (the JavaScript thread); what it hands to
// its waiter holds queue handles, never the session. Every mix of its calls
// plays in call order: a blocking write or drain made while asynchronous
// ones are still with the waiter goes behind their chunks.
class PlaybackSession {
 public:
  explicit PlaybackSession(OpenedOutput opened);
  PlaybackSession(const PlaybackSession&) = delete;
  PlaybackSession& operator=(const PlaybackSession&) = delete;
  // stop(): no wait outlives the session, and every outcome has been handed on.
  ~PlaybackSession();

  // Nothing for no bytes (no stream is opened). Otherwise opens the stream
  // unless one is present, failed or not, and decodes the bytes; no sample
  // queues nothing. Then SpeakerStreamClosed when the stream cannot play,
  // or, once the requests handed to the waiter before it have their chunks
  // queued, queues the samples as one chunk, waiting while the queue is
  // full. A wait that `keep_waiting` gives up queues nothing and succeeds.
  std::expected<void, JsError> write(std::span<const std::uint8_t> bytes,
                                     const KeepWaiting& keep_waiting);

  // Returns once everything written before it, by any call, has been written
  // into device buffers; at once with no stream, and when `keep_waiting`
  // gives up.
  void drain(const KeepWaiting& keep_waiting);

  // The asynchronous twins in two steps: the request, made now on the
  // owner's thread (a write opens and decodes as write() does), then either
  // carry_out_at_once() or hand_to_waiter(). A drain opens no stream.
  std::expected<PlaybackRequest, JsError> write_request(std::span<const std::uint8_t> bytes);
  PlaybackRequest drain_request() const;

  // Hands the request to the waiter, started by the first of them since the
  // session began or last stopped. It queues the request's chunk after those
  // of every request handed before and passes the outcome to `done` on its
  // own thread. Fails only when the system refuses the thread; `done` is
  // then dropped unrun, and so it is when this throws (out of memory).
  std::expected<void, JsError> hand_to_waiter(PlaybackRequest request, PlaybackWaiter::Done done);

  // Clears `playing`, closes the stream and drops what is queued; a later
  // write opens a new one. Waits on the old stream end, their outcomes are
  // handed on, and the waiter thread ends: a stopped session holds no thread.
  void stop();

  // False without a stream, else whether it can play.
  bool is_playing() const;

  // For an environment that ends: stops, with no further outcome handed on.
  void abandon_waits();

  // The native memory the session holds now, for the collector to weigh:
  // the open stream's threads and the storage of the samples sent into its
  // queue and not yet freed, the waiter's thread and the samples of the
  // writes it holds. Read on the owner's thread; the audio it plays changes
  // it between reads.
  std::size_t native_bytes() const;

 private:
  // Opens and starts the stream unless one is present, failed or not. A
  // failed open leaves the session as it was.
  std::expected<void, JsError> open_output_stream();
  // The samples of non-empty bytes, the stream then open; nothing for none.
  std::expected<std::optional<std::vector<float>>, JsError> samples_of(
      std::span<const std::uint8_t> bytes);
  // Waits until what the waiter holds is queued; false when given up.
  bool behind_the_waiter(const KeepWaiting& keep_waiting);

  OutputConfig config_;
  SampleFormat format_;
  std::unique_ptr<OutputStream> stream_;    // absent until a write opens it; stop() empties it
  std::unique_ptr<PlaybackWaiter> waiter_;  // started by the first wait; stop() ends it
};

}  // namespace orvane
