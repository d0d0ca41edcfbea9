// What the module keeps for each environment that loads it, made when the
// environment registers the module and freed by the host with the
// environment: what must be at hand once the environment is ending and the
// host makes nothing new.
#pragma once

#include <node_api.h>

#include "napi/errors.h"

namespace orvane::napi {

// Module registration, before anything else. The data is the module's
// instance data: it takes the environment's only instance-data slot, so
// nothing else may set it.
JsResult<void> keep_environment_data(napi_env env);

// JavaScript thread. A function of the environment that does nothing, for
// the look at whether JavaScript can still run.
napi_status function_doing_nothing(napi_env env, napi_value& function);

// JavaScript thread. A promise of the environment that never settles: what
// a member that returns a promise gives once the environment is ending and
// refuses to make one.
napi_status never_settled_promise(napi_env env, napi_value& promise);

}  // namespace orvane::napi
