/*
 * Wraps single Node-API calls made through api() so that each returns a JsResult: the produced
 * value when the host answers napi_ok, otherwise fail() with the host's status and a fixed reason.
 * Most value makers go through the local made() helper, which hands a lambda an out-parameter and
 * checks the status it returns. read_call_info, set_element, type_of and define_data_properties
 * check their status inline instead.
 */
#include "napi/values.h"

#include <vector>

#include "napi/functions.h"

namespace orvane::napi {

namespace {

// Runs a call that makes one value; its failure becomes `reason`.
template <typename Make>
JsResult<napi_value> made(Make make, const char* reason) {
  // Starts null; the lambda's host call writes the new value here, and it is returned only when
  // that call answers napi_ok.
  napi_value value = nullptr;
  const napi_status status = make(value);
  if (status != napi_ok) return fail(status, reason);
  return value;
}

}  // namespace

JsResult<CallInfo> read_call_info(napi_env env, napi_callback_info info) {
  // argc goes in as the capacity of argv, so only the first argument is read; when none is passed,
  // the host fills argv[0] with undefined.
  std::size_t argc = 1;
  napi_value argv[1] = {nullptr};
  napi_value this_arg = nullptr;
  const napi_status status = api().napi_get_cb_info(env, info, &argc, argv, &this_arg, nullptr);
  if (status != napi_ok) return fail(status, "Failed to initialize napi function call.");
  return CallInfo{this_arg, argv[0]};
}

JsResult<napi_value> get_undefined(napi_env env) {
  return made([&](napi_value& value) { return api().napi_get_undefined(env, &value); },
              "Failed to create napi undefined value");
}

JsResult<napi_value> get_boolean(napi_env env, bool flag) {
  return made([&](napi_value& value) { return api().napi_get_boolean(env, flag, &value); },
              "Failed to convert `bool` into napi value");
}

JsResult<napi_value> create_uint32(napi_env env, std::uint32_t number) {
  return made([&](napi_value& value) { return api().napi_create_uint32(env, number, &value); },
              "Failed to convert `u32` into napi value");
}

JsResult<napi_value> create_double(napi_env env, double number) {
  return made([&](napi_value& value) { return api().napi_create_double(env, number, &value); },
              "Failed to convert `f64` into napi value");
}

JsResult<napi_value> create_string(napi_env env, std::string_view text) {
  return made(
      [&](napi_value& value) {
        return api().napi_create_string_utf8(env, text.data(), text.size(), &value);
      },
      "Failed to convert `String` into napi value");
}

JsResult<napi_value> create_object(napi_env env) {
  return made([&](napi_value& value) { return api().napi_create_object(env, &value); },
              "Failed to create object");
}

JsResult<napi_value> create_array(napi_env env, std::size_t length) {
  return made(
      [&](napi_value& value) { return api().napi_create_array_with_length(env, length, &value); },
      "Failed to create napi Array");
}

JsResult<void> set_element(napi_env env, napi_value array, std::uint32_t index, napi_value value) {
  const napi_status status = api().napi_set_element(env, array, index, value);
  if (status != napi_ok) {
    // The reason names the index: setting index 3 fails with the reason Failed to set element with
    // index `3`.
    return fail(status, "Failed to set element with index `" + std::to_string(index) + "`");
  }
  return {};
}

JsResult<napi_valuetype> type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  const napi_status status = api().napi_typeof(env, value, &type);
  // The failure carries the host's status with an empty reason.
  if (status != napi_ok) return fail(status, "");
  return type;
}

JsResult<void> define_data_properties(napi_env env, napi_value object,
                                      std::initializer_list<DataProperty> properties) {
  std::vector<napi_property_descriptor> descriptors;
  // One descriptor per pair, kept in the list's order, so the vector never reallocates.
  descriptors.reserve(properties.size());
  for (const auto& [name, value] : properties) {
    // The name goes in as utf8name and the value as a plain data value, with no method, getter,
    // setter or callback data.
    descriptors.push_back(napi_property_descriptor{
        name, nullptr, nullptr, nullptr, nullptr, value,
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
        nullptr});
  }
  // All the properties are defined in a single host call and share one failure reason.
  const napi_status status =
      api().napi_define_properties(env, object, descriptors.size(), descriptors.data());
  if (status != napi_ok) return fail(status, "Failed to define properties");
  return {};
}

}  // namespace orvane::napi
