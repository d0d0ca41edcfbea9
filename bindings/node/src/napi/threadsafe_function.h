// Shared handles on Node-API thread-safe functions, for native threads that
// call into JavaScript without blocking. Calls are skipped once the host has
// finalized the function; the last holder releases it.
//
// The capture road's chunk callback uses it. Its calls carry the JavaScript
// callback of start(), and its holder, the capture worker, may outlive the
// JavaScript object and is not ended by the environment: so the handle is
// shared, keeps the event loop alive until released, and learns of the
// host's teardown from the finalizer, under a lock. Promises settled from a
// thread of the module's own take ThreadsafeSettles instead (see there).
#pragma once

#include <node_api.h>

#include <memory>
#include <shared_mutex>
#include <utility>

#include "napi/errors.h"

namespace orvane::napi {

// The untyped function; TypedThreadsafeFunction gives it a payload type.
class ThreadsafeFunction {
 public:
  // Creates the function over `callback` with an unbounded queue and one
  // initial thread. `call_js` runs on the JavaScript thread for every call.
  static JsResult<std::shared_ptr<ThreadsafeFunction>> create(
      napi_env env, napi_value callback, napi_value resource_name,
      napi_threadsafe_function_call_js call_js, const char* failure_reason);

  ~ThreadsafeFunction();
  ThreadsafeFunction(const ThreadsafeFunction&) = delete;
  ThreadsafeFunction& operator=(const ThreadsafeFunction&) = delete;

  // Any thread; never blocks. False when the function is gone or the host
  // refused the call: the caller still owns `data` then.
  bool call(void* data);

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

// Raises an uncaught exception made from `error` in `env`.
void raise_uncaught(napi_env env, const JsError& error);

// A thread-safe function whose calls carry a `Payload`. `CallJs(env,
// callback, payload)` runs on the JavaScript thread for each call with a live
// environment; a C++ exception out of it becomes an uncaught exception. A
// payload that is refused, or whose call comes while the host tears the
// function down, is destroyed without a call. Copies share one function.
template <typename Payload, void (*CallJs)(napi_env, napi_value, Payload)>
class TypedThreadsafeFunction {
 public:
  static JsResult<TypedThreadsafeFunction> create(napi_env env, napi_value callback,
                                                  napi_value resource_name,
                                                  const char* failure_reason) {
    auto function =
        ThreadsafeFunction::create(env, callback, resource_name, call_js, failure_reason);
    if (!function) return std::unexpected(std::move(function.error()));
    return TypedThreadsafeFunction(std::move(*function));
  }

  // Any thread; never blocks or throws. False when the payload was not
  // queued: the function is gone, the host refused it, or memory ran out.
  bool call(Payload payload) noexcept {
    std::unique_ptr<Payload> owned;
    try {
      owned = std::make_unique<Payload>(std::move(payload));
    } catch (...) {
      return false;
    }
    // A queued payload belongs to the host until call_js takes it.
    if (!function_->call(owned.get())) return false;
    owned.release();
    return true;
  }

 private:
  explicit TypedThreadsafeFunction(std::shared_ptr<ThreadsafeFunction> function)
      : function_(std::move(function)) {}

  static void call_js(napi_env env, napi_value callback, void* /*context*/, void* data) {
    std::unique_ptr<Payload> payload(static_cast<Payload*>(data));
    if (env == nullptr) return;
    try {
      CallJs(env, callback, std::move(*payload));
    } catch (...) {
      raise_uncaught(env, current_exception_error());
    }
  }

  std::shared_ptr<ThreadsafeFunction> function_;
};

}  // namespace orvane::napi
