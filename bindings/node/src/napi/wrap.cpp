#include "napi/wrap.h"

#include <unordered_map>

#include "napi/functions.h"

namespace orvane::napi {

namespace {

thread_local std::unordered_map<Wrapped*, napi_ref> t_wrapped_objects;

// The collector paces itself by the heap it sees; an object that holds much
// native memory must weigh that much, or such objects pile up uncollected.
void report_native_bytes(napi_env env, std::int64_t change) {
  if (change == 0) return;
  std::int64_t adjusted = 0;
  api().napi_adjust_external_memory(env, change, &adjusted);
}

// The finalizer owns `object` from here on; it gives back what this reports.
void hand_to_finalizer(napi_env env, Wrapped* object, napi_ref reference) {
  report_native_bytes(env, object->native_bytes());
  track_wrapped_object(object, reference);
}

void finalize_wrapped(napi_env env, void* data, void* /*hint*/) {
  auto* object = static_cast<Wrapped*>(data);
  napi_ref reference = nullptr;
  if (auto found = t_wrapped_objects.find(object); found != t_wrapped_objects.end()) {
    reference = found->second;
  }
  const std::int64_t native_bytes = object->native_bytes();
  delete object;
  forget_wrapped_object(object);
  if (reference != nullptr) api().napi_delete_reference(env, reference);
  report_native_bytes(env, -native_bytes);
}

}  // namespace

void Wrapped::reweigh(napi_env env, std::int64_t native_bytes) {
  report_native_bytes(env, native_bytes - native_bytes_);
  native_bytes_ = native_bytes;
}

JsResult<void> wrap_native(napi_env env, napi_value js_object, std::unique_ptr<Wrapped> object,
                           const std::string& failure_reason) {
  napi_ref reference = nullptr;
  const napi_status status =
      api().napi_wrap(env, js_object, object.get(), finalize_wrapped, nullptr, &reference);
  if (status != napi_ok) return fail(status, failure_reason);
  // The tag lets unwrap trust the pointer it gets back, even for objects that
  // another add-on has wrapped. It is set only on an object this wrap holds,
  // and an object that cannot be tagged is not left wrapped.
  if (api().napi_type_tag_object != nullptr) {
    const napi_status tagged =
        api().napi_type_tag_object(env, js_object, &object->native_class().tag);
    if (tagged != napi_ok) {
      void* removed = nullptr;
      if (api().napi_remove_wrap(env, js_object, &removed) == napi_ok) {
        api().napi_delete_reference(env, reference);
        return fail(tagged, failure_reason);
      }
      // Still wrapped: the finalizer owns the object; unwrap refuses it,
      // since it carries no tag of ours.
      hand_to_finalizer(env, object.release(), reference);
      return fail(tagged, failure_reason);
    }
  }
  hand_to_finalizer(env, object.release(), reference);
  return {};
}

JsResult<Wrapped*> unwrap_native(napi_env env, napi_value js_object,
                                 const NativeClass& native_class) {
  const std::string reason = std::string("Failed to unwrap exclusive reference of `") +
                             native_class.name + "` type from napi value";
  void* data = nullptr;
  const napi_status status = api().napi_unwrap(env, js_object, &data);
  if (status != napi_ok) return fail(status, reason);
  if (data == nullptr) return fail(napi_invalid_arg, reason);
  if (api().napi_check_object_type_tag != nullptr) {
    bool ours = false;
    const napi_status checked =
        api().napi_check_object_type_tag(env, js_object, &native_class.tag, &ours);
    if (checked != napi_ok) return fail(checked, reason);
    if (!ours) return fail(napi_invalid_arg, reason);
  }
  auto* object = static_cast<Wrapped*>(data);
  if (&object->native_class() != &native_class) return fail(napi_invalid_arg, reason);
  return object;
}

void track_wrapped_object(Wrapped* object, napi_ref reference) {
  t_wrapped_objects[object] = reference;
}

void forget_wrapped_object(Wrapped* object) { t_wrapped_objects.erase(object); }

}  // namespace orvane::napi
