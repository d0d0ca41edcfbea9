// Whether an environment can still run JavaScript: asked by blocking calls
// that must give up while a worker terminates or the process exits, and by
// completions that must not settle then.
#pragma once

#include <node_api.h>

namespace orvane::napi {

// JavaScript thread. While a worker terminates or the process exits, the
// host still runs native code, but every call into JavaScript fails there:
// with napi_pending_exception while no exception is pending, or with
// napi_cannot_run_js for a module built for Node-API 10 or later. Each look
// calls the environment's function that does nothing (a new one for every
// look would cost more than the call), inside a handle scope of its own, so
// that a call that looks for a long time leaves no handles behind.
bool can_run_javascript(napi_env env);

}  // namespace orvane::napi
