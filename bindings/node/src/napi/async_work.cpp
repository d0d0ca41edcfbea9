#include "napi/async_work.h"

#include <new>
#include <optional>
#include <utility>

#include "napi/functions.h"

namespace orvane::napi {

struct WorkRecord {
  std::unique_ptr<AsyncTask> task;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;  // the pool work of the task's current compute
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

bool asks_to_run_again(napi_env env, WorkRecord& record) {
  try {
    return record.task->runs_again(env);
  } catch (...) {
    record.compute_failure.emplace(current_exception_error());
    return false;
  }
}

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

// The next compute of the same task, on new pool work; the finished work goes.
JsResult<void> queue_again(napi_env env, WorkRecord& record) {
  napi_async_work next = nullptr;
  if (auto created = create_work(env, nullptr, record, next); !created) return created;
  const napi_status queued = api().napi_queue_async_work(env, next);
  if (queued != napi_ok) {
    api().napi_delete_async_work(env, next);
    return fail(queued, "Failed to queue the asynchronous work");
  }
  api().napi_delete_async_work(env, std::exchange(record.work, next));
  return {};
}

void complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<WorkRecord> record(static_cast<WorkRecord*>(data));
  if (!can_run_javascript(env)) {
    // The environment is ending and waits for its pool work: queue nothing
    // more, or it would wait for ever, and settle nothing.
    napi_async_work work = std::exchange(record->work, nullptr);
    record->task.reset();
    api().napi_delete_async_work(env, work);
    return;
  }
  if (status == napi_ok && !record->compute_failure && asks_to_run_again(env, *record)) {
    auto again = queue_again(env, *record);
    if (again) {
      record.release();  // the host holds it again
      return;
    }
    record->compute_failure.emplace(std::move(again.error()));
  }
  napi_deferred deferred = std::exchange(record->deferred, nullptr);
  napi_async_work work = std::exchange(record->work, nullptr);
  JsResult<void> settled = guarded([&] { return settle_deferred(env, status, *record, deferred); });
  record->task.reset();
  const napi_status deleted = api().napi_delete_async_work(env, work);
  if (settled && deleted != napi_ok) settled = fail(deleted, "Delete async work failed");
  if (!settled) throw_js_error(env, settled.error());
}

napi_value do_nothing(napi_env /*env*/, napi_callback_info /*info*/) { return nullptr; }

// The function that can_run_javascript calls, made once per environment:
// making a new one for every look cost more than the rest of a slice. Held
// as the module's instance data, which the host finalizes with the
// environment.
struct ProbeFunction {
  napi_ref function = nullptr;
};

void delete_probe(napi_env env, void* data, void* /*hint*/) {
  const std::unique_ptr<ProbeFunction> probe(static_cast<ProbeFunction*>(data));
  api().napi_delete_reference(env, probe->function);
}

// Keeps `function` as the environment's probe; when that fails it is used
// this once only.
void keep_probe(napi_env env, napi_value function) {
  std::unique_ptr<ProbeFunction> probe(new (std::nothrow) ProbeFunction);
  if (!probe) return;
  if (api().napi_create_reference(env, function, 1, &probe->function) != napi_ok) return;
  if (api().napi_set_instance_data(env, probe.get(), delete_probe, nullptr) != napi_ok) {
    api().napi_delete_reference(env, probe->function);
    return;
  }
  probe.release();  // the environment holds it
}

napi_status probe_function(napi_env env, napi_value& function) {
  void* data = nullptr;
  napi_status status = api().napi_get_instance_data(env, &data);
  if (status != napi_ok) return status;
  if (data != nullptr) {
    return api().napi_get_reference_value(env, static_cast<ProbeFunction*>(data)->function,
                                          &function);
  }
  status = api().napi_create_function(env, "", 0, do_nothing, nullptr, &function);
  if (status == napi_ok) keep_probe(env, function);
  return status;
}

}  // namespace

bool can_run_javascript(napi_env env) {
  // Making the function fails the same way already; any other failure says
  // nothing about the environment.
  napi_value probe = nullptr;
  napi_value global = nullptr;
  napi_value result = nullptr;
  napi_status status = probe_function(env, probe);
  if (status == napi_ok) status = api().napi_get_global(env, &global);
  if (status == napi_ok) {
    status = api().napi_call_function(env, global, probe, 0, nullptr, &result);
  }
  if (status != napi_pending_exception) return true;
  bool pending = false;
  return api().napi_is_exception_pending(env, &pending) == napi_ok && pending;
}

JsResult<HeldPromise> hold_async_task(napi_env env, std::unique_ptr<AsyncTask> task) {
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
  if (auto created = create_work(env, promise, *record, record->work); !created) {
    // The promise never reaches JavaScript; settled anyway so that the host frees it.
    napi_value undefined = nullptr;
    api().napi_get_undefined(env, &undefined);
    api().napi_resolve_deferred(env, deferred, undefined);
    return std::unexpected(std::move(created.error()));
  }
  return HeldPromise{promise, HeldTask(env, std::move(record))};
}

JsResult<napi_value> queue_async_task(napi_env env, std::unique_ptr<AsyncTask> task) {
  auto held = hold_async_task(env, std::move(task));
  if (!held) return std::unexpected(std::move(held.error()));
  if (auto started = held->task.start(); !started) return std::unexpected(started.error());
  return held->promise;
}

HeldTask::HeldTask(napi_env env, std::unique_ptr<WorkRecord> record)
    : env_(env), record_(record.release()) {}

HeldTask::HeldTask(HeldTask&& other) noexcept
    : env_(other.env_), record_(std::exchange(other.record_, nullptr)) {}

HeldTask& HeldTask::operator=(HeldTask&& other) noexcept {
  if (this != &other) {
    release();
    env_ = other.env_;
    record_ = std::exchange(other.record_, nullptr);
  }
  return *this;
}

HeldTask::~HeldTask() { release(); }

JsResult<void> HeldTask::start() {
  const napi_status queued = api().napi_queue_async_work(env_, record_->work);
  if (queued != napi_ok) return fail(queued, "Failed to queue the asynchronous work");
  record_ = nullptr;  // the host holds it until the completion
  return {};
}

void HeldTask::reject(const JsError& error) {
  std::unique_ptr<WorkRecord> record(std::exchange(record_, nullptr));
  api().napi_reject_deferred(env_, record->deferred, js_error_to_value(env_, error));
  api().napi_delete_async_work(env_, record->work);
}

// A promise that never reached JavaScript, or one of an ending environment:
// settled with undefined when the host still can, so that it frees it.
void HeldTask::release() {
  std::unique_ptr<WorkRecord> record(std::exchange(record_, nullptr));
  if (!record) return;
  napi_value undefined = nullptr;
  if (api().napi_get_undefined(env_, &undefined) == napi_ok) {
    api().napi_resolve_deferred(env_, record->deferred, undefined);
  }
  api().napi_delete_async_work(env_, record->work);
}

}  // namespace orvane::napi
