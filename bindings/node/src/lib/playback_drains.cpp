// drain, drainAsync and stop of OrvaneOutputBridge. A drain waits on the
// queue handle only, so drainAsync's task may outlive stop() and the object.
#include <memory>
#include <optional>
#include <utility>

#include "lib/playback_class.h"
#include "napi/async_work.h"
#include "napi/values.h"
#include "playback/queue_writes.h"

namespace orvane::node {

namespace {

class DrainTask final : public napi::AsyncTask {
 public:
  explicit DrainTask(std::optional<OutputQueueHandle> queue_handle)
      : queue_handle_(std::move(queue_handle)) {}

  void compute() override {
    if (queue_handle_) drain_queue(*queue_handle_);
  }

  napi::JsResult<napi_value> settle(napi_env env) override { return napi::get_undefined(env); }

 private:
  std::optional<OutputQueueHandle> queue_handle_;  // absent when no stream was open
};

}  // namespace

napi::JsResult<napi_value> playback_drain(napi_env env, PlaybackObject& playback, napi_value) {
  if (playback.queue_handle) drain_queue(*playback.queue_handle);
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> playback_drain_async(napi_env env, PlaybackObject& playback,
                                                napi_value) {
  return napi::queue_async_task(env, std::make_unique<DrainTask>(playback.queue_handle));
}

napi::JsResult<napi_value> playback_stop(napi_env env, PlaybackObject& playback, napi_value) {
  stop_playback(playback);
  return napi::get_undefined(env);
}

}  // namespace orvane::node
