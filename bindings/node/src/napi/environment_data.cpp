/*
 * Builds, at module registration, a per-environment record of two strong references, a function
 * that does nothing and a promise that never settles, and hands it to the host as instance data
 * with a finalizer that deletes both references and the record. keep_environment_data must run
 * first; function_doing_nothing and never_settled_promise then read the record back through
 * kept_value, and fail with napi_generic_failure while none is set. If any step of building fails,
 * the references already made are deleted and the record is freed, so nothing is left half-kept.
 */
#include "napi/environment_data.h"

#include <memory>
#include <string>
#include <utility>

#include "napi/functions.h"

namespace orvane::napi {

namespace {

// Both references are created with count 1, so their values stay alive until delete_references
// runs; a field still null means that step was never reached.
struct EnvironmentData {
  napi_ref do_nothing = nullptr;
  napi_ref never_settled = nullptr;
};

napi_value do_nothing(napi_env /*env*/, napi_callback_info /*info*/) { return nullptr; }

std::unexpected<JsError> failed(napi_status status, const char* step) {
  return fail(status, std::string("Failed to ") + step + " in napi_register_module_v1");
}

void delete_references(napi_env env, const EnvironmentData& data) {
  if (data.do_nothing != nullptr) api().napi_delete_reference(env, data.do_nothing);
  if (data.never_settled != nullptr) api().napi_delete_reference(env, data.never_settled);
}

// Finalizer of the instance data: the unique_ptr takes back the record released in
// keep_environment_data and frees it after the references are deleted.
void delete_environment_data(napi_env env, void* data, void* /*hint*/) {
  const std::unique_ptr<EnvironmentData> owned(static_cast<EnvironmentData*>(data));
  delete_references(env, *owned);
}

// A promise resolved with a thenable whose `then` never calls back: it stays
// pending for ever, and it leaves no deferred of the host unsettled, which
// the host could not free once the environment is ending. `then` is defined,
// not assigned, so that no setter of Object.prototype sees it.
JsResult<napi_value> make_never_settled(napi_env env, napi_value do_nothing_function) {
  napi_value thenable = nullptr;
  napi_status status = api().napi_create_object(env, &thenable);
  if (status == napi_ok) {
    // Descriptor fields in order: the name, no symbol name, no method, getter or setter, the value
    // do_nothing_function, then napi_default attributes, which make it read-only, not enumerable
    // and not configurable.
    const napi_property_descriptor then{
        "then", nullptr, nullptr, nullptr, nullptr, do_nothing_function, napi_default, nullptr};
    status = api().napi_define_properties(env, thenable, 1, &then);
  }
  if (status != napi_ok) return failed(status, "create the thenable of the pending promise");
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  status = api().napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) return failed(status, "create the pending promise");
  // Resolving with the thenable makes the promise adopt it by calling its `then`, which never
  // calls back, and it consumes the deferred.
  status = api().napi_resolve_deferred(env, deferred, thenable);
  if (status != napi_ok) return failed(status, "tie the pending promise to its thenable");
  return promise;
}

JsResult<void> make_data(napi_env env, EnvironmentData& data) {
  napi_value function = nullptr;
  napi_status status = api().napi_create_function(env, "", 0, do_nothing, nullptr, &function);
  if (status == napi_ok) status = api().napi_create_reference(env, function, 1, &data.do_nothing);
  if (status != napi_ok) return failed(status, "create the function that does nothing");
  auto promise = make_never_settled(env, function);
  if (!promise) return std::unexpected(std::move(promise.error()));
  status = api().napi_create_reference(env, *promise, 1, &data.never_settled);
  if (status != napi_ok) return failed(status, "keep the pending promise");
  return {};
}

// The pointer to member picks which of the two references to read, so both public getters share
// one lookup.
napi_status kept_value(napi_env env, napi_ref EnvironmentData::*field, napi_value& value) {
  void* data = nullptr;
  const napi_status status = api().napi_get_instance_data(env, &data);
  if (status != napi_ok) return status;
  if (data == nullptr) return napi_generic_failure;
  return api().napi_get_reference_value(env, static_cast<EnvironmentData*>(data)->*field, &value);
}

}  // namespace

JsResult<void> keep_environment_data(napi_env env) {
  auto data = std::make_unique<EnvironmentData>();
  auto made = make_data(env, *data);
  if (made) {
    const napi_status status =
        api().napi_set_instance_data(env, data.get(), delete_environment_data, nullptr);
    if (status == napi_ok) {
      data.release();  // the environment holds it
      return {};
    }
    made = failed(status, "keep the environment's data");
  }
  // Reached on either failure; fields never set stay null and are skipped, and `data` frees the
  // record on return.
  delete_references(env, *data);
  return made;
}

napi_status function_doing_nothing(napi_env env, napi_value& function) {
  return kept_value(env, &EnvironmentData::do_nothing, function);
}

napi_status never_settled_promise(napi_env env, napi_value& promise) {
  return kept_value(env, &EnvironmentData::never_settled, promise);
}

}  // namespace orvane::napi
