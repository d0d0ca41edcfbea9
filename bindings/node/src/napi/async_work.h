// Promise-settling work on the host's worker pool. A task holds plain native
// data only: compute runs on a pool thread, settle back on the JavaScript
// thread. A task that waits for something works in slices: it ends each
// compute after a short while and asks to run again, so that no pool thread
// is held without bound and an ending environment can leave it off.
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
  // JavaScript thread, after each compute that did not fail: true runs
  // compute again on new pool work and leaves the promise pending; false
  // settles it. Not asked once the environment can no longer run JavaScript:
  // the task is then released unsettled.
  virtual bool runs_again(napi_env /*env*/) { return false; }
  // JavaScript thread: the value to resolve with, or the error to reject with.
  virtual JsResult<napi_value> settle(napi_env env) = 0;
};

// Queues the task and returns its promise. Failures of the set-up are
// returned (the task is dropped) so that the caller throws them.
JsResult<napi_value> queue_async_task(napi_env env, std::unique_ptr<AsyncTask> task);

struct WorkRecord;
struct HeldPromise;

// A task whose promise exists before its pool work is queued, for tasks that
// wait for their turn. JavaScript thread only. Dropped without being started,
// the task is released and its promise resolved with undefined where the
// host still can: meant for a promise that never reached JavaScript, or for
// an environment that is ending.
class HeldTask {
 public:
  HeldTask(HeldTask&& other) noexcept;
  HeldTask& operator=(HeldTask&& other) noexcept;
  HeldTask(const HeldTask&) = delete;
  HeldTask& operator=(const HeldTask&) = delete;
  ~HeldTask();

  // Queues the pool work; on failure the task stays held.
  JsResult<void> start();
  // Rejects the promise with `error` and releases the task, unstarted.
  void reject(const JsError& error);

 private:
  friend JsResult<HeldPromise> hold_async_task(napi_env, std::unique_ptr<AsyncTask>);
  HeldTask(napi_env env, std::unique_ptr<WorkRecord> record);
  void release();

  napi_env env_;
  WorkRecord* record_;  // owned; null once started, rejected or moved from
};

struct HeldPromise {
  napi_value promise;
  HeldTask task;
};

// Makes the task's promise and pool work without queueing it.
JsResult<HeldPromise> hold_async_task(napi_env env, std::unique_ptr<AsyncTask> task);

// Whether the environment can still run JavaScript. While a worker
// terminates or the process exits, the host still calls completions, but
// every call into JavaScript fails there with napi_pending_exception while no
// exception is pending.
bool can_run_javascript(napi_env env);

}  // namespace orvane::napi
