// The waits of the asynchronous writes and drains of one playback session:
// a thread of the session's own carries them out one at a time, in the
// order they were handed to it, each waiting for as long as its stream can
// play, and hands each outcome on. The worker pool of the host is never
// held by a wait.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "error.h"
#include "playback/output_stream.h"
#include "worker_thread.h"

namespace orvane {

// A write or a drain to carry out later, on the stream that was open when it
// was made (a stream opened after a stop() is never touched by it).
struct PlaybackRequest {
  enum class Kind { Write, Drain };
  Kind kind = Kind::Write;
  std::optional<OutputQueueHandle> queue;  // absent: nothing to do (no stream, an empty Buffer)
  std::vector<float> samples;              // a write's; none for a drain
};

// Carries the request out when that needs no wait: a write whose samples fit
// (or that has none, or whose stream cannot play), a drain with no stream or
// a stream that cannot play. Nothing when it would wait; a write's samples
// are then left in the request.
std::optional<EngineResult<void>> carry_out_at_once(PlaybackRequest& request);

class PlaybackWaiter {
 public:
  // The outcome of one request, on the waiter thread; must not block.
  using Done = std::move_only_function<void(EngineResult<void> outcome)>;

  // Fails with the system's error number when it refuses the thread.
  static std::expected<std::unique_ptr<PlaybackWaiter>, int> start();
  PlaybackWaiter(const PlaybackWaiter&) = delete;
  PlaybackWaiter& operator=(const PlaybackWaiter&) = delete;
  // finish()
  ~PlaybackWaiter();

  // Owner's thread. `done` runs once the request and every one handed
  // before it have been carried out.
  void hand(PlaybackRequest request, Done done);

  // Owner's thread: carries out what it holds, then ends. Close the stream
  // first, or this waits for the audio still queued.
  void finish();

  // Owner's thread, for an environment that ends: takes no further request,
  // runs `end_wait_in_hand` (which must end the wait of the request in
  // hand: close its stream), waits for that request to be over and drops
  // the rest without running their `done`.
  void abandon(const std::function<void()>& end_wait_in_hand);

 private:
  struct Job {
    PlaybackRequest request;
    Done done;
  };
  enum class Ending { No, Finish, Abandon };

  PlaybackWaiter() = default;
  void run();
  void mark(Ending how);
  void join();

  std::mutex mutex_;
  std::condition_variable handed_;
  std::deque<Job> jobs_;        // under mutex_; the front one is in hand once taken
  Ending ending_ = Ending::No;  // under mutex_
  std::optional<WorkerThread> thread_;
};

}  // namespace orvane
