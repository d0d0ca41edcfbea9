/*
 * Keeps a playback object's asynchronous tasks in call order: join starts a task when no place
 * holds the front and otherwise queues it with its place, and the front place's leave starts the
 * next. A task that fails to start is rejected, and the one behind it is tried instead.
 */
#include "lib/playback_line.h"

#include <utility>

namespace orvane::node {

void LinePlace::leave() {
  if (line_) line_->leave(*this);
}

napi::JsResult<napi_value> PlaybackLine::join(const LinePlace& place,
                                              std::unique_ptr<napi::AsyncTask> task) {
  auto held = napi::hold_async_task(env_, std::move(task));
  if (!held) return std::unexpected(std::move(held.error()));
  if (front_ != nullptr) {
    waiting_.push_back(Waiting{&place, std::move(held->task)});
    return held->promise;
  }
  front_ = &place;
  if (auto started = held->task.start(); !started) {
    // Cleared so that a later join starts at once rather than queueing behind a task that never
    // ran.
    front_ = nullptr;
    return std::unexpected(std::move(started.error()));
  }
  return held->promise;
}

void PlaybackLine::leave(const LinePlace& place) {
  if (front_ != &place) return;
  front_ = nullptr;
  start_next();
}

void PlaybackLine::start_next() {
  if (waiting_.empty()) return;
  if (!napi::can_run_javascript(env_)) {
    // The environment is ending: nothing behind the front may start. The
    // places go with their tasks; none of them is at the front.
    std::deque<Waiting> dropped = std::exchange(waiting_, {});
    return;
  }
  while (!waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    front_ = next.place;
    auto started = next.task.start();
    if (started) return;
    front_ = nullptr;
    next.task.reject(started.error());
  }
}

}  // namespace orvane::node
