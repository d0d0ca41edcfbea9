#include "playback/playback_waiter.h"

#include <utility>

#include "playback/queue_waits.h"

namespace orvane {

namespace {

// Its waits are a futex and a condition variable; the settles it hands on
// are small.
constexpr std::size_t kWaiterStackBytes = 256 * 1024;

bool can_play(const OutputQueueHandle& queue) {
  return queue.playing->load(std::memory_order_relaxed);
}

EngineResult<void> carry_out(PlaybackRequest& request) {
  if (!request.queue) return {};
  if (request.kind == PlaybackRequest::Kind::Drain) {
    drain_queue(*request.queue);
    return {};
  }
  return send_samples(*request.queue, std::move(request.samples));
}

}  // namespace

std::optional<EngineResult<void>> carry_out_at_once(PlaybackRequest& request) {
  if (!request.queue) return EngineResult<void>{};
  if (request.kind == PlaybackRequest::Kind::Drain) {
    // A stream that cannot play counts no marker: the drain is over.
    if (!can_play(*request.queue)) return EngineResult<void>{};
    return std::nullopt;
  }
  return try_send_samples(*request.queue, request.samples);
}

std::expected<std::unique_ptr<PlaybackWaiter>, int> PlaybackWaiter::start() {
  std::unique_ptr<PlaybackWaiter> waiter(new PlaybackWaiter);
  auto thread = WorkerThread::spawn(kWaiterStackBytes, [raw = waiter.get()] { raw->run(); });
  if (!thread) return std::unexpected(thread.error());
  waiter->thread_ = std::move(*thread);
  return waiter;
}

PlaybackWaiter::~PlaybackWaiter() { finish(); }

void PlaybackWaiter::hand(PlaybackRequest request, Done done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(request), std::move(done)});
  }
  handed_.notify_one();
}

void PlaybackWaiter::finish() {
  mark(Ending::Finish);
  join();
}

void PlaybackWaiter::abandon(const std::function<void()>& end_wait_in_hand) {
  mark(Ending::Abandon);
  end_wait_in_hand();
  join();
  // The thread has ended: what it left is dropped here.
  std::deque<Job> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(jobs_);
}

void PlaybackWaiter::mark(Ending how) {
  {
    std::lock_guard lock(mutex_);
    ending_ = how;
  }
  handed_.notify_one();
}

void PlaybackWaiter::join() {
  if (!thread_) return;
  thread_->join();
  thread_.reset();
}

void PlaybackWaiter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [this] { return !jobs_.empty() || ending_ != Ending::No; });
    if (ending_ == Ending::Abandon || jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job.done(carry_out(job.request));
    job = {};  // its handle and any storage go before the lock is taken again
    lock.lock();
  }
}

}  // namespace orvane
