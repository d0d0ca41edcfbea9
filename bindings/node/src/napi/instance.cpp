/*
 * Makes a JavaScript instance for a native object: it looks up the class constructor registered
 * under the object's class name, constructs an empty instance while construction from native code
 * is flagged, then wraps the object into that instance.
 */
#include "napi/instance.h"

#include <string>

#include "napi/functions.h"
#include "napi/registry.h"

namespace orvane::napi {

namespace {

constexpr const char* kModulePath = "orvane_node::";

// Creates the instance with the class constructors returning at once, so it
// carries no native object yet.
napi_status construct_empty(napi_env env, napi_value constructor, napi_value& instance) {
  ConstructingFromNative constructing;
  return api().napi_new_instance(env, constructor, 0, nullptr, &instance);
}

}  // namespace

JsResult<napi_value> new_native_instance(napi_env env, std::unique_ptr<Wrapped> object) {
  // Both names are built before `object` is moved in the wrap_native call, whose arguments may be
  // evaluated in any order.
  const std::string js_name = object->native_class().name;
  const std::string qualified = std::string("`") + kModulePath + js_name + "`";
  const std::optional<napi_ref> reference = find_class_constructor(js_name);
  if (!reference) {
    return fail(napi_invalid_arg, "Constructor of class `" + js_name +
                                      "` not found while converting the native object into a "
                                      "JavaScript value");
  }
  napi_value constructor = nullptr;
  napi_status status = api().napi_get_reference_value(env, *reference, &constructor);
  // A reference whose value is gone gives a null handle with napi_ok; that is treated as a failure
  // too.
  if (status == napi_ok && constructor == nullptr) status = napi_generic_failure;
  if (status != napi_ok)
    return fail(status, "Failed to get constructor reference of class " + qualified);
  napi_value instance = nullptr;
  status = construct_empty(env, constructor, instance);
  if (status != napi_ok) return fail(status, "Failed to construct class " + qualified);
  auto wrapped = wrap_native(env, instance, std::move(object),
                             "Failed to wrap native object of class " + qualified);
  if (!wrapped) return std::unexpected(wrapped.error());
  return instance;
}

}  // namespace orvane::napi
