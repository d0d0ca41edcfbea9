/*
 * Gives a promise member whose body failed a return value: nullptr while JavaScript can run,
 * otherwise a promise that never settles.
 */
#include "napi/member.h"

#include "napi/environment_data.h"
#include "napi/javascript_liveness.h"

namespace orvane::napi {

napi_value promise_of_ending_environment(napi_env env) {
  if (can_run_javascript(env)) return nullptr;
  napi_value promise = nullptr;
  if (never_settled_promise(env, promise) != napi_ok) return nullptr;
  return promise;
}

}  // namespace orvane::napi
