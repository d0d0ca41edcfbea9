// Typed Node-API value services: each returns the value or the JsError of the
// failed call with this binding's reason for it.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "napi/errors.h"

namespace orvane::napi {

struct CallInfo {
  napi_value this_arg;
  napi_value arg;  // the first argument, undefined when absent
};

// Reads `this` and up to one argument of a member call.
JsResult<CallInfo> read_call_info(napi_env env, napi_callback_info info);

JsResult<napi_value> get_undefined(napi_env env);
JsResult<napi_value> get_boolean(napi_env env, bool value);
JsResult<napi_value> create_uint32(napi_env env, std::uint32_t value);
JsResult<napi_value> create_double(napi_env env, double value);
JsResult<napi_value> create_string(napi_env env, std::string_view text);
JsResult<napi_value> create_object(napi_env env);
JsResult<napi_value> create_array(napi_env env, std::size_t length);
JsResult<void> set_element(napi_env env, napi_value array, std::uint32_t index, napi_value value);
JsResult<napi_valuetype> type_of(napi_env env, napi_value value);

// Plain data properties, writable, enumerable and configurable, in order.
using DataProperty = std::pair<const char*, napi_value>;
JsResult<void> define_data_properties(napi_env env, napi_value object,
                                      std::initializer_list<DataProperty> properties);

}  // namespace orvane::napi
