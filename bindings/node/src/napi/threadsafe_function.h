// A shared handle on a Node-API thread-safe function, for native threads that
// call into JavaScript without blocking. Calls are skipped once the host has
// finalized the function; the last holder releases it.
#pragma once

#include <node_api.h>

#include <memory>
#include <shared_mutex>

#include "napi/errors.h"

namespace orvane::napi {

class ThreadsafeFunction {
 public:
  // Creates the function over `callback` with an unbounded queue and one
  // initial thread. `call_js` runs on the JavaScript thread for every call.
  static JsResult<std::shared_ptr<ThreadsafeFunction>> create(
      napi_env env, napi_value callback, napi_value resource_name,
      napi_threadsafe_function_call_js call_js, void* context, const char* failure_reason);

  ~ThreadsafeFunction();
  ThreadsafeFunction(const ThreadsafeFunction&) = delete;
  ThreadsafeFunction& operator=(const ThreadsafeFunction&) = delete;

  // Any thread; never blocks. False when the function is gone or the host
  // refused the call: the caller still owns `data` then.
  bool call(void* data);

  // JavaScript thread: stop the function from keeping the event loop alive.
  JsResult<void> unref(napi_env env);

 private:
  struct State {
    std::shared_mutex lock;
    bool aborted = false;  // set by the host's finalizer
    napi_threadsafe_function function = nullptr;
  };
  explicit ThreadsafeFunction(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static void finalize(napi_env env, void* data, void* hint);

  std::shared_ptr<State> state_;
};

}  // namespace orvane::napi
