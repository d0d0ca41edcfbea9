#include "playback/playback_waiter.h"

#include <utility>

namespace orvane {

namespace {

// Its waits are a futex and a condition variable; the settles it hands on
// are small.
constexpr std::size_t kWaiterStackBytes = 256 * 1024;

}  // namespace

std::expected<std::unique_ptr<PlaybackWaiter>, int> PlaybackWaiter::start() {
  std::unique_ptr<PlaybackWaiter> waiter(new PlaybackWaiter);
  auto thread = WorkerThread::spawn(kWaiterStackBytes, [raw = waiter.get()] { raw->run(); });
  if (!thread) return std::unexpected(thread.error());
  waiter->thread_ = std::move(*thread);
  return waiter;
}

PlaybackWaiter::~PlaybackWaiter() { finish(); }

void PlaybackWaiter::hand(PlaybackRequest request, Done done) {
  const std::size_t bytes = sample_bytes(request.samples);
  std::unique_lock lock(mutex_);
  jobs_.push_back(Job{std::move(request), std::move(done), bytes});
  held_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  ++handed_count_;
  wake_sleeper(lock);
}

bool PlaybackWaiter::wait_until_queued(const KeepWaiting& keep_waiting) {
  std::unique_lock lock(mutex_);
  const auto all_queued = [this] { return queued_count_ == handed_count_; };
  if (!keep_waiting) {
    queued_.wait(lock, all_queued);
    return true;
  }
  while (!queued_.wait_for(lock, kGiveUpCheckInterval, all_queued)) {
    lock.unlock();
    const bool go_on = keep_waiting();
    lock.lock();
    if (!go_on && !all_queued()) return false;
  }
  return true;
}

void PlaybackWaiter::finish() {
  if (!thread_) return;
  {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    wake_sleeper(lock);
  }
  thread_->join();
  thread_.reset();
}

void PlaybackWaiter::abandon() { abandoned_.store(true, std::memory_order_relaxed); }

void PlaybackWaiter::wake_sleeper(std::unique_lock<std::mutex>& lock) {
  std::optional<OutputSender> sleeper;
  if (sleeping_on_ != nullptr) sleeper = *sleeping_on_;
  lock.unlock();
  handed_.notify_one();
  // Changes the word the thread sleeps on, after it read it: the sleep ends.
  if (sleeper) sleeper->wake_waiters();
}

void PlaybackWaiter::hand_on(Done& done, EngineResult<void> outcome) {
  if (!abandoned_.load(std::memory_order_relaxed)) done(std::move(outcome));
  done = nullptr;  // what it holds goes now, on this thread
}

bool PlaybackWaiter::try_to_queue(Job& job, std::deque<CountingDrain>& counting) {
  if (auto outcome = carry_out_at_once(job.request)) {
    // Its samples are queued, and weighed there, or dropped.
    held_bytes_.fetch_sub(std::exchange(job.bytes, 0), std::memory_order_relaxed);
    hand_on(job.done, std::move(*outcome));
    return true;
  }
  if (job.request.kind == PlaybackRequest::Kind::Write) return false;
  const MarkerSend marker = try_send_marker(*job.request.queue);
  switch (marker.result) {
    case MarkerSend::Result::Full:
      return false;
    case MarkerSend::Result::Refused:
      hand_on(job.done, {});
      return true;
    case MarkerSend::Result::Queued:
      counting.push_back(CountingDrain{std::move(job), marker.ordinal});
      return true;
  }
  return true;
}

void PlaybackWaiter::run() {
  std::optional<Job> in_hand;          // taken from jobs_, its chunk not yet queued
  std::deque<CountingDrain> counting;  // in the order their markers went in
  for (;;) {
    // The word of the queue that a wait is for, read before any look at the
    // queue, so that a change made after the look ends the sleep. Every
    // request in flight is on the session's one stream.
    const OutputSender* word = nullptr;
    if (in_hand && in_hand->request.queue) {
      word = &in_hand->request.queue->chunk_sender;
    } else if (!counting.empty()) {
      word = &counting.front().job.request.queue->chunk_sender;
    }
    const std::uint32_t seen = word != nullptr ? word->progress() : 0;

    bool queued = false;
    if (in_hand && try_to_queue(*in_hand, counting)) {
      in_hand.reset();
      queued = true;
    }
    bool counted = false;
    while (!counting.empty() &&
           drain_counted(*counting.front().job.request.queue, counting.front().ordinal)) {
      hand_on(counting.front().job.done, {});
      counting.pop_front();
      counted = true;
    }

    std::unique_lock lock(mutex_);
    if (queued) {
      ++queued_count_;
      queued_.notify_all();
    }
    // Look again first: `word` may have gone with what moved.
    if (queued || counted) continue;
    if (!in_hand && !jobs_.empty()) {
      in_hand = std::move(jobs_.front());
      jobs_.pop_front();
      continue;
    }
    if (!in_hand && counting.empty()) {
      if (finishing_) return;
      handed_.wait(lock, [this] { return !jobs_.empty() || finishing_; });
      continue;
    }
    // Room for the job in hand, or a count, or news from the owner.
    sleeping_on_ = word;
    lock.unlock();
    word->sleep_for_progress(seen, std::nullopt);
    lock.lock();
    sleeping_on_ = nullptr;
  }
}

}  // namespace orvane
