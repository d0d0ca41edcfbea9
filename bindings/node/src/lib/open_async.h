// openAsync of both classes: the options are read on the JavaScript thread,
// the opener runs on the worker pool, and the completion builds the native
// object and creates the instance through the class's own constructor.
#pragma once

#include <node_api.h>

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "napi/async_work.h"
#include "napi/registry.h"
#include "napi/values.h"

namespace orvane::node {

// `Open` is the engine's opener of `Options`, `Build` makes the native object
// from what it opened.
template <typename Options, auto Open, auto Build>
class OpenTask final : public napi::AsyncTask {
  using Opened = typename std::invoke_result_t<decltype(Open), std::optional<Options>>::value_type;

 public:
  explicit OpenTask(std::optional<Options> options) : options_(std::move(options)) {}

  void compute() override { result_.emplace(Open(std::exchange(options_, std::nullopt))); }

  napi::JsResult<napi_value> settle(napi_env env) override {
    if (!result_) return napi::fail(napi_generic_failure, "The open did not run");
    std::expected<Opened, JsError> result = std::move(*result_);
    result_.reset();
    if (!result) return std::unexpected(std::move(result.error()));
    return napi::new_native_instance(env, Build(std::move(*result)));
  }

 private:
  // Handed from the JavaScript thread to the pool and back; the host orders
  // compute before settle, so neither needs a lock.
  std::optional<Options> options_;                        // taken by compute
  std::optional<std::expected<Opened, JsError>> result_;  // set by compute, taken by settle
};

// The body of openAsync: bad options throw here and no promise is returned.
template <typename Task, typename ReadOptions>
napi::JsResult<napi_value> open_async(napi_env env, napi_callback_info info,
                                      ReadOptions read_options) {
  auto call = napi::read_call_info(env, info);
  if (!call) return std::unexpected(std::move(call.error()));
  auto options = read_options(env, call->arg);
  if (!options) return std::unexpected(std::move(options.error()));
  return napi::queue_async_task(env, std::make_unique<Task>(std::move(*options)));
}

}  // namespace orvane::node
