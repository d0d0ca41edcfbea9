/*
 * Creates a Node-API thread-safe function and records, in a shared State, whether the host has
 * finalized it. The handle and the host's finalizer each hold a share of State, so whichever goes
 * last frees it. call and the destructor take the state lock shared, and finalize takes it
 * exclusively to set aborted, so neither touches the function once the host has dropped it.
 */
#include "napi/threadsafe_function.h"

#include <mutex>

#include "napi/functions.h"

namespace orvane::napi {

JsResult<std::shared_ptr<ThreadsafeFunction>> ThreadsafeFunction::create(
    napi_env env, napi_value callback, napi_value resource_name,
    napi_threadsafe_function_call_js call_js, const char* failure_reason) {
  auto state = std::make_shared<State>();
  // The finalizer may run after every handle is gone, so it owns a share.
  auto* finalizer_share = new std::shared_ptr<State>(state);
  napi_threadsafe_function function = nullptr;
  const napi_status status = api().napi_create_threadsafe_function(
      env, callback, nullptr, resource_name, 0, 1, finalizer_share, &ThreadsafeFunction::finalize,
      nullptr, call_js, &function);
  if (status != napi_ok) {
    delete finalizer_share;
    return fail(status, failure_reason);
  }
  state->function = function;
  return std::shared_ptr<ThreadsafeFunction>(new ThreadsafeFunction(std::move(state)));
}

ThreadsafeFunction::~ThreadsafeFunction() {
  std::shared_lock guard(state_->lock);
  // After finalize the function is gone and must not be released.
  if (!state_->aborted) api().napi_release_threadsafe_function(state_->function, napi_tsfn_release);
}

bool ThreadsafeFunction::call(void* data) {
  std::shared_lock guard(state_->lock);
  if (state_->aborted) return false;
  return api().napi_call_threadsafe_function(state_->function, data, napi_tsfn_nonblocking) ==
         napi_ok;
}

void ThreadsafeFunction::finalize(napi_env /*env*/, void* data, void* /*hint*/) {
  std::unique_ptr<std::shared_ptr<State>> share(static_cast<std::shared_ptr<State>*>(data));
  std::unique_lock guard((*share)->lock);
  (*share)->aborted = true;
}

// Does nothing when the error cannot be turned into a JavaScript value.
void raise_uncaught(napi_env env, const JsError& error) {
  if (napi_value exception = js_error_to_value(env, error)) {
    api().napi_fatal_exception(env, exception);
  }
}

}  // namespace orvane::napi
