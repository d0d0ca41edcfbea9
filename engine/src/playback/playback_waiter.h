// The waits of the asynchronous writes and drains of one playback session:
// a thread of the session's own puts their chunks into the stream's queue
// one at a time, in the order they were handed to it, each waiting for room
// for as long as its stream can play, and hands each outcome on. A drain's
// wait for its count runs beside the later requests, never in front of them.
// The worker pool of the host is never held by a wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "error.h"
#include "playback/playback_request.h"
#include "playback/queue_waits.h"
#include "worker_thread.h"

namespace orvane {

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

  // Owner's thread. The request's chunk goes into its queue after those of
  // every request handed before. `done` runs once a write's samples are
  // queued or refused, and once a drain's marker has been counted (so after
  // the writes before it, and maybe after later ones).
  void hand(PlaybackRequest request, Done done);

  // Owner's thread: returns once every request handed so far has its chunk
  // in its queue or is over, so that what the owner queues next goes behind
  // them. It does not wait for a drain's count. With a `keep_waiting` it asks
  // it every kGiveUpCheckInterval; false once it says to give up.
  bool wait_until_queued(const KeepWaiting& keep_waiting);

  // Owner's thread: carries out what it holds, hands on every outcome, then
  // ends. Close the stream first, or this waits for the audio still queued.
  void finish();

  // Owner's thread, for an environment that ends, before finish(): no
  // further outcome is handed on; each `done` goes unrun with its request.
  void abandon();

  // Any thread: the bytes of the samples of the writes handed to it whose
  // chunks are not yet queued or refused.
  std::size_t held_bytes() const { return held_bytes_.load(std::memory_order_relaxed); }

 private:
  struct Job {
    PlaybackRequest request;
    Done done;
    std::size_t bytes = 0;  // of the request's samples, counted in held_bytes_
  };
  // A drain whose marker is queued, waiting for its count.
  struct CountingDrain {
    Job job;
    std::uint64_t ordinal;
  };

  PlaybackWaiter() = default;
  void run();
  // The waiter thread: puts the job's chunk into its queue if it fits, or
  // ends the job when it has nothing to wait for. False when it must wait
  // for room.
  bool try_to_queue(Job& job, std::deque<CountingDrain>& counting);
  void hand_on(Done& done, EngineResult<void> outcome);
  // The queue whose waiter this thread sleeps as, to wake it for news.
  void wake_sleeper(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable handed_;  // the thread waits here while nothing is in flight
  std::condition_variable queued_;  // the owner waits here in wait_until_queued()
  std::deque<Job> jobs_;            // under mutex_: handed, not yet taken by the thread
  std::size_t handed_count_ = 0;    // under mutex_
  std::size_t queued_count_ = 0;    // under mutex_: taken, and queued or over
  bool finishing_ = false;          // under mutex_
  // Under mutex_: the sender of the queue the thread sleeps on, if it sleeps
  // on one (the thread's own copy, valid while it is set).
  const OutputSender* sleeping_on_ = nullptr;
  std::atomic<bool> abandoned_{false};
  std::atomic<std::size_t> held_bytes_{0};  // the owner adds, the thread takes off
  std::optional<WorkerThread> thread_;
};

}  // namespace orvane
