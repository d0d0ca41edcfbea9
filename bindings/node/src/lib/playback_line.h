// The order of a playback object's writeAsync and drainAsync calls. Their
// tasks take their turn at the front of the line one at a time, in call
// order, so that chunks and drain markers enter the queue in that order
// however many slices each one waits for room, and only the task at the
// front holds pool work while it waits. JavaScript thread only.
#pragma once

#include <node_api.h>

#include <deque>
#include <memory>

#include "napi/async_work.h"
#include "napi/errors.h"

namespace orvane::node {

class PlaybackLine;

// A task's place in the line. The task leaves once its chunk or marker is
// in the queue, or once it gives up; then the next task starts. A place
// that is destroyed at the front leaves too.
class LinePlace {
 public:
  explicit LinePlace(std::shared_ptr<PlaybackLine> line) : line_(std::move(line)) {}
  LinePlace(const LinePlace&) = delete;
  LinePlace& operator=(const LinePlace&) = delete;
  ~LinePlace() { leave(); }

  void leave();

 private:
  std::shared_ptr<PlaybackLine> line_;
};

class PlaybackLine {
 public:
  explicit PlaybackLine(napi_env env) : env_(env) {}

  // Makes the task's promise and starts its pool work at once when the line
  // is empty, or once every task ahead of it has left. `place` is the
  // task's own. Failures of the set-up are returned so that the caller
  // throws them.
  napi::JsResult<napi_value> join(const LinePlace& place, std::unique_ptr<napi::AsyncTask> task);

 private:
  friend class LinePlace;
  struct Waiting {
    const LinePlace* place;
    napi::HeldTask task;
  };

  void leave(const LinePlace& place);
  void start_next();

  napi_env env_;
  const LinePlace* front_ = nullptr;  // the place of the task whose pool work runs
  std::deque<Waiting> waiting_;
};

// The line in `slot`, made there first when there is none.
inline std::shared_ptr<PlaybackLine> line_in(std::shared_ptr<PlaybackLine>& slot, napi_env env) {
  if (!slot) slot = std::make_shared<PlaybackLine>(env);
  return slot;
}

}  // namespace orvane::node
