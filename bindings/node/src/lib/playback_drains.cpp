// drain, drainAsync and stop of OrvaneOutputBridge. A drain waits on the
// queue handle only, so drainAsync's task may outlive stop() and the object.
#include <memory>
#include <optional>
#include <utility>

#include "lib/output_member.h"
#include "napi/async_work.h"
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

napi_value output_drain(napi_env env, napi_callback_info info) {
  return output_member(env, info, [&](OutputBridge& bridge, napi_value) {
    if (bridge.queue_handle) drain_queue(*bridge.queue_handle);
    return napi::get_undefined(env);
  });
}

napi_value output_drain_async(napi_env env, napi_callback_info info) {
  return output_member(env, info, [&](OutputBridge& bridge, napi_value) {
    return napi::queue_async_task(env, std::make_unique<DrainTask>(bridge.queue_handle));
  });
}

napi_value output_stop(napi_env env, napi_callback_info info) {
  return output_member(env, info, [&](OutputBridge& bridge, napi_value) {
    stop_output_stream(bridge);
    return napi::get_undefined(env);
  });
}

}  // namespace orvane::node
