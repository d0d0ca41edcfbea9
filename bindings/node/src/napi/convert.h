// Conversions of JavaScript values into native values, with the reasons that
// the options readers report.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "json_value.h"
#include "napi/errors.h"

namespace orvane::napi {

// The name of a Node-API value type: "Undefined", "Null", "Number", ...
std::string_view type_name(napi_valuetype type);

struct Property {
  napi_value value;
  bool defined;  // false when the value is undefined
};

// An ordinary property read: own and inherited properties, getters run.
JsResult<Property> read_property(napi_env env, napi_value object, std::string_view name);

// The value's text as napi_coerce_to_string renders it.
JsResult<std::string> coerced_text(napi_env env, napi_value value);

JsResult<std::uint32_t> u32_from_js(napi_env env, napi_value value);
JsResult<std::string> string_from_js(napi_env env, napi_value value);
// Arrays and objects are walked with a stack on the heap, so depth costs no
// native stack; nesting deeper than the cap (a cyclic value does) is refused.
JsResult<JsonValue> json_value_from_js(napi_env env, napi_value value);

}  // namespace orvane::napi
