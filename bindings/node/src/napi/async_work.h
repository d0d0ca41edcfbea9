// Promise-settling work on the host's worker pool, for work that does not
// wait (nothing here may hold a pool thread without bound). A task holds
// plain native data only: compute runs on a pool thread, settle back on the
// JavaScript thread.
#pragma once

#include <node_api.h>

#include <memory>

#include "napi/errors.h"

namespace orvane::napi {

class AsyncTask {
 public:
  virtual ~AsyncTask() = default;
  // Pool thread: touches no JavaScript value.
  virtual void compute() = 0;
  // JavaScript thread: the value to resolve with, or the error to reject with.
  // Not asked once the environment can no longer run JavaScript: the task is
  // then released unsettled.
  virtual JsResult<napi_value> settle(napi_env env) = 0;
};

// Queues the task and returns its promise. Failures of the set-up are
// returned (the task is dropped) so that the caller throws them.
JsResult<napi_value> queue_async_task(napi_env env, std::unique_ptr<AsyncTask> task);

}  // namespace orvane::napi
