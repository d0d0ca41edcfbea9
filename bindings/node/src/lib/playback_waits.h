// What write, writeAsync, drain and drainAsync share: the check that lets a
// blocking wait end with its environment, and the promise of an
// asynchronous one.
#pragma once

#include <node_api.h>

#include "lib/playback_class.h"
#include "napi/errors.h"
#include "playback/playback_waiter.h"
#include "playback/queue_waits.h"

namespace orvane::node {

// For write() and drain() on the JavaScript thread: go on while JavaScript
// can still run. Once a worker is told to stop, or the process exits, it
// cannot; the caller then returns at once and the pending termination
// unwinds it.
KeepWaiting while_javascript_runs(napi_env env);

// The promise of writeAsync or drainAsync: settled now when the request
// needs no wait and no earlier promise of the object is still unsettled
// (writes settle in call order; a drain settles once its marker is counted,
// which may be after later writes), else settled once the session's waiter
// has carried it out. Set-up failures are returned, to be thrown; a promise
// made before one is settled all the same, so that the host frees it.
napi::JsResult<napi_value> promise_of(napi_env env, PlaybackObject& playback,
                                      PlaybackRequest request);

}  // namespace orvane::node
