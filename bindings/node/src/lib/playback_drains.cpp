// drain, drainAsync and stop of OrvaneOutputBridge. A drain waits on the
// queue handle only, so drainAsync's task may outlive stop() and the object.
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "lib/playback_class.h"
#include "napi/async_work.h"
#include "napi/values.h"
#include "playback/queue_writes.h"

namespace orvane::node {

namespace {

// Takes its turn in the line only until its marker is in; the polls that
// follow leave the line to the tasks behind it. Each compute is one slice.
class DrainTask final : public napi::AsyncTask {
 public:
  DrainTask(std::shared_ptr<PlaybackLine> line, std::optional<OutputQueueHandle> queue_handle)
      : place_(std::move(line)), queue_handle_(std::move(queue_handle)) {}

  const LinePlace& place() const { return place_; }

  void compute() override {
    if (queue_handle_) {
      step_ = drain_.run_until(*queue_handle_, std::chrono::steady_clock::now() + kTaskSlice);
    }
  }

  bool runs_again(napi_env /*env*/) override {
    if (step_ != SlicedDrain::Step::MarkerWaiting) place_.leave();
    return step_ != SlicedDrain::Step::Done;
  }

  napi::JsResult<napi_value> settle(napi_env env) override { return napi::get_undefined(env); }

 private:
  LinePlace place_;                                // JavaScript thread
  std::optional<OutputQueueHandle> queue_handle_;  // absent when no stream was open
  SlicedDrain drain_;                              // each compute's, in turn
  SlicedDrain::Step step_ = SlicedDrain::Step::Done;
};

}  // namespace

napi::JsResult<napi_value> playback_drain(napi_env env, PlaybackObject& playback, napi_value) {
  if (playback.queue_handle) drain_queue(*playback.queue_handle);
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> playback_drain_async(napi_env env, PlaybackObject& playback,
                                                napi_value) {
  std::shared_ptr<PlaybackLine> line = line_in(playback.async_line, env);
  auto task = std::make_unique<DrainTask>(line, playback.queue_handle);
  const LinePlace& place = task->place();
  return line->join(place, std::move(task));
}

napi::JsResult<napi_value> playback_stop(napi_env env, PlaybackObject& playback, napi_value) {
  stop_playback(playback);
  return napi::get_undefined(env);
}

}  // namespace orvane::node
