#include "napi/async_work.h"

#include <optional>
#include <utility>

#include "napi/functions.h"
#include "napi/javascript_liveness.h"

namespace orvane::napi {

struct WorkRecord {
  std::unique_ptr<AsyncTask> task;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  // A C++ exception out of compute, carried from the pool thread to the
  // completion (the host orders the two, so no lock is needed).
  std::optional<JsError> compute_failure;
};

namespace {

void execute(napi_env /*env*/, void* data) {
  auto* record = static_cast<WorkRecord*>(data);
  try {
    record->task->compute();
  } catch (...) {
    record->compute_failure.emplace(current_exception_error());
  }
}

// The value to resolve with, or the error to reject with.
JsResult<napi_value> outcome_of(napi_env env, napi_status status, WorkRecord& record) {
  if (status != napi_ok) return fail(status, "");
  if (record.compute_failure) return std::unexpected(std::move(*record.compute_failure));
  return guarded([&] { return record.task->settle(env); });
}

// A settle that failed with JavaScript pending rejects with that exception.
napi_value rejection_value(napi_env env, const JsError& error) {
  bool pending = false;
  if (api().napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    return js_error_to_value(env, catch_pending_exception(env, error.reason));
  }
  return js_error_to_value(env, error);
}

// Resolves or rejects the promise; the failure of that step, if any.
JsResult<void> settle_deferred(napi_env env, napi_status status, WorkRecord& record,
                               napi_deferred deferred) {
  if (status == napi_cancelled) {
    const napi_status rejected = api().napi_reject_deferred(env, deferred, make_abort_error(env));
    if (rejected != napi_ok) return fail(rejected, "Reject AbortError failed");
    return {};
  }
  JsResult<napi_value> outcome = outcome_of(env, status, record);
  if (outcome) {
    const napi_status resolved = api().napi_resolve_deferred(env, deferred, *outcome);
    if (resolved != napi_ok) return fail(resolved, "Resolve promise failed");
    return {};
  }
  const napi_status rejected =
      api().napi_reject_deferred(env, deferred, rejection_value(env, outcome.error()));
  if (rejected != napi_ok) return fail(rejected, "Reject promise failed");
  return {};
}

void complete(napi_env env, napi_status status, void* data);

JsResult<void> create_work(napi_env env, napi_value resource, WorkRecord& record,
                           napi_async_work& work) {
  napi_value resource_name = nullptr;
  napi_status status = api().napi_get_undefined(env, &resource_name);
  if (status != napi_ok) {
    return fail(status, "Failed to get undefined while setting up the asynchronous work");
  }
  status =
      api().napi_create_async_work(env, resource, resource_name, execute, complete, &record, &work);
  if (status != napi_ok) return fail(status, "Failed to create the asynchronous work");
  return {};
}

void complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<WorkRecord> record(static_cast<WorkRecord*>(data));
  if (!can_run_javascript(env)) {
    // The environment is ending: settle nothing.
    napi_async_work work = std::exchange(record->work, nullptr);
    record->task.reset();
    api().napi_delete_async_work(env, work);
    return;
  }
  napi_deferred deferred = std::exchange(record->deferred, nullptr);
  napi_async_work work = std::exchange(record->work, nullptr);
  JsResult<void> settled = guarded([&] { return settle_deferred(env, status, *record, deferred); });
  record->task.reset();
  const napi_status deleted = api().napi_delete_async_work(env, work);
  if (settled && deleted != napi_ok) settled = fail(deleted, "Delete async work failed");
  if (!settled) throw_js_error(env, settled.error());
}

}  // namespace

JsResult<napi_value> queue_async_task(napi_env env, std::unique_ptr<AsyncTask> task) {
  // Allocated first, so that nothing after the promise's creation can throw.
  auto record = std::make_unique<WorkRecord>();
  record->task = std::move(task);
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  const napi_status status = api().napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) {
    return fail(status, "Failed to create the promise of the asynchronous work");
  }
  record->deferred = deferred;
  auto queued = create_work(env, promise, *record, record->work);
  if (queued) {
    if (const napi_status status_of_queue = api().napi_queue_async_work(env, record->work);
        status_of_queue != napi_ok) {
      api().napi_delete_async_work(env, record->work);
      queued = fail(status_of_queue, "Failed to queue the asynchronous work");
    }
  }
  if (!queued) {
    // The promise never reaches JavaScript; settled anyway so that the host frees it.
    napi_value undefined = nullptr;
    api().napi_get_undefined(env, &undefined);
    api().napi_resolve_deferred(env, deferred, undefined);
    return std::unexpected(std::move(queued.error()));
  }
  record.release();  // the host holds it until the completion
  return promise;
}

}  // namespace orvane::napi
