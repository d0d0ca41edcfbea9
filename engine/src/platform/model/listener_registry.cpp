/*
 * Keeps the registered property listeners and delivers queued changes to them on one background
 * thread, which the first add() starts. notify() appends a change under mutex_ and wakes run().
 * run() takes one change at a time, copies the matching listeners while holding mutex_, then calls
 * them with mutex_ released but dispatch_mutex_ held. remove() from any other thread takes
 * dispatch_mutex_ first, so it waits out a round in progress. The queued_ and delivered_ counters
 * let wait_until_delivered() block until earlier changes have gone through.
 */
#include "platform/model/listener_registry.h"

#include <algorithm>

namespace orvane {

namespace {
// The registry whose notification thread this is, if any.
thread_local const ListenerRegistry* t_notifying_for = nullptr;
}  // namespace

ListenerRegistry::~ListenerRegistry() {
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_ because the wait predicates in run() and wait_until_delivered() read it
    // under the same mutex. Both condition variables are then woken, so neither wait can hold up
    // the join.
    stopping_ = true;
  }
  wake_.notify_all();
  delivered_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ListenerRegistry::add(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           AudioObjectPropertyListenerProc proc, void* client_data) {
  std::lock_guard lock(mutex_);
  listeners_.push_back({next_serial_++, object, address, proc, client_data});
  // The thread starts lazily with the first listener. Later adds see it joinable and start
  // nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

bool ListenerRegistry::remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              AudioObjectPropertyListenerProc proc, void* client_data) {
  std::unique_lock<std::mutex> dispatch;
  // On the notification thread, run() already holds dispatch_mutex_, so a listener calling
  // remove() would deadlock if this lock were taken again.
  if (t_notifying_for != this) {
    // dispatch_mutex_ is taken before mutex_, in the same order run() uses, so the two threads
    // cannot lock each other out.
    dispatch = std::unique_lock(dispatch_mutex_);
  }
  std::lock_guard lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.object == object && l.address == address && l.proc == proc &&
           l.client_data == client_data;
  });
  if (it == listeners_.end()) return false;
  // Only the first match is erased. A listener added twice needs two removes.
  listeners_.erase(it);
  return true;
}

void ListenerRegistry::notify(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  {
    std::lock_guard lock(mutex_);
    // With no listeners nothing is queued and queued_ stays put, so wait_until_delivered() has
    // nothing to wait for.
    if (listeners_.empty()) return;
    changes_.push_back({object, address});
    ++queued_;
  }
  wake_.notify_one();
}

void ListenerRegistry::wait_until_delivered() {
  std::unique_lock lock(mutex_);
  // A snapshot of the count at the call. With queued_ at 5 and delivered_ at 3, this waits for the
  // 5th delivery and ignores changes queued afterwards.
  const std::uint64_t target = queued_;
  delivered_changed_.wait(lock, [&] { return stopping_ || delivered_ >= target; });
}

std::size_t ListenerRegistry::size() {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

bool ListenerRegistry::registered(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.serial == serial; });
}

void ListenerRegistry::run() {
  t_notifying_for = this;
  std::vector<Listener> due;
  for (;;) {
    std::unique_lock dispatch(dispatch_mutex_, std::defer_lock);
    Change change;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !changes_.empty(); });
      if (stopping_) return;
      change = changes_.front();
      changes_.pop_front();
    }
    dispatch.lock();
    {
      std::lock_guard lock(mutex_);
      due.clear();
      for (const Listener& l : listeners_) {
        // Copied so that listeners run without mutex_, and can call add, notify or remove
        // themselves.
        if (l.object == change.object && l.address == change.address) due.push_back(l);
      }
    }
    for (const Listener& l : due) {
      // A listener removed by an earlier one of this round is not called.
      if (registered(l.serial)) l.proc(change.object, 1, &change.address, l.client_data);
    }
    dispatch.unlock();
    {
      std::lock_guard lock(mutex_);
      // Counted even when no listener matched, so the waiters' targets are still reached.
      ++delivered_;
    }
    delivered_changed_.notify_all();
  }
}

}  // namespace orvane
