/*
 * Converts JavaScript values into native strings and unsigned integers, and words their failures.
 * string_from_js and u32_from_js try the conversion first and look at the value's type only on
 * failure. For a string, the message then describes the value through value_description, which
 * coerces primitives, stringifies objects as JSON and names functions. read_property treats an
 * undefined value as an absent property.
 */
#include "napi/convert.h"

#include <string>

#include "napi/functions.h"
#include "napi/values.h"

namespace orvane::napi {

namespace {

// A string read in two calls: its length, then its bytes.
JsResult<std::string> read_utf8(napi_env env, napi_value value, napi_status& failed) {
  std::size_t length = 0;
  // A null buffer asks only for the length in bytes, without the terminator.
  failed = api().napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (failed != napi_ok) return fail(failed, "");
  // One byte more than the length, since the call writes a terminating zero into the buffer it is
  // given.
  std::string text(length + 1, '\0');
  std::size_t written = 0;
  failed = api().napi_get_value_string_utf8(env, value, text.data(), text.size(), &written);
  if (failed != napi_ok) return fail(failed, "");
  // Drops the terminator and any unused space, because `written` counts only the bytes copied
  // before it.
  text.resize(written);
  return text;
}

JsResult<std::string> json_stringify(napi_env env, napi_value value) {
  napi_value global = nullptr;
  napi_status status = api().napi_get_global(env, &global);
  if (status != napi_ok) return fail(status, "Get global object from Env failed");
  napi_value json = nullptr;
  status = api().napi_get_named_property(env, global, "JSON", &json);
  napi_value stringify = nullptr;
  if (status == napi_ok) status = api().napi_get_named_property(env, json, "stringify", &stringify);
  napi_value result = nullptr;
  if (status == napi_ok)
    status = api().napi_call_function(env, json, stringify, 1, &value, &result);
  // An exception thrown by stringify itself, as on a cyclic object, is caught and returned instead
  // of being left pending.
  if (status == napi_pending_exception) {
    return std::unexpected(catch_pending_exception(env, "JSON.stringify failed"));
  }
  if (status != napi_ok) return fail(status, "JSON.stringify failed");
  // The result is coerced, so an undefined result reads as the text `undefined`.
  return coerced_text(env, result);
}

JsResult<std::string> function_name(napi_env env, napi_value function) {
  napi_value name = nullptr;
  const napi_status status = api().napi_get_named_property(env, function, "name", &name);
  if (status != napi_ok) return fail(status, "Get function name failed");
  auto text = string_from_js(env, name);
  if (!text) return fail(static_cast<napi_status>(text.error().status), "Get function name failed");
  // An empty name, as an inline arrow function has, shows as `anonymous`.
  return text->empty() ? std::string("anonymous") : *text;
}

// How a value that is no string shows in the error of a text field.
JsResult<std::string> value_description(napi_env env, napi_value value, napi_valuetype type) {
  const std::string name(type_name(type));
  switch (type) {
    case napi_boolean:
    case napi_number:
    case napi_bigint: {
      // For the number 3.5 this gives `Number 3.5 `, trailing space included.
      auto text = coerced_text(env, value);
      if (!text) return text;
      return name + " " + *text + " ";
    }
    case napi_object: {
      auto text = json_stringify(env, value);
      if (!text) return text;
      return "Object " + *text;
    }
    case napi_function: {
      auto text = function_name(env, value);
      if (!text) return text;
      // A function named f gives `function f(..) `.
      return "function " + *text + "(..) ";
    }
    default:
      // Undefined, null, symbols, externals and strings show by type name alone, e.g. `Undefined`.
      return name;
  }
}

}  // namespace

JsResult<std::string> coerced_text(napi_env env, napi_value value) {
  napi_value text = nullptr;
  const napi_status status = api().napi_coerce_to_string(env, value, &text);
  if (status != napi_ok) return fail(status, "Failed to coerce to string");
  napi_status failed = napi_ok;
  return read_utf8(env, text, failed);
}

std::string_view type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined:
      return "Undefined";
    case napi_null:
      return "Null";
    case napi_boolean:
      return "Boolean";
    case napi_number:
      return "Number";
    case napi_string:
      return "String";
    case napi_symbol:
      return "Symbol";
    case napi_object:
      return "Object";
    case napi_function:
      return "Function";
    case napi_external:
      return "External";
    case napi_bigint:
      return "BigInt";
  }
  return "Unknown";
}

JsResult<Property> read_property(napi_env env, napi_value object, std::string_view name) {
  napi_value key = nullptr;
  napi_status status = api().napi_create_string_utf8(env, name.data(), name.size(), &key);
  if (status != napi_ok) {
    return fail(status, "Failed to create property key with `" + std::string(name) + "`");
  }
  napi_value value = nullptr;
  status = api().napi_get_property(env, object, key, &value);
  if (status != napi_ok) {
    return fail(status, "Failed to get property with field `" + std::string(name) + "`");
  }
  auto type = type_of(env, value);
  if (!type) return std::unexpected(type.error());
  // A property that is set to undefined counts as absent, just like a missing one.
  return Property{value, *type != napi_undefined};
}

JsResult<std::uint32_t> u32_from_js(napi_env env, napi_value value) {
  std::uint32_t number = 0;
  // Only a value that is not a number fails here; the type is read afterwards just to word the
  // error.
  const napi_status status = api().napi_get_value_uint32(env, value, &number);
  if (status == napi_ok) return number;
  auto type = type_of(env, value);
  if (!type) return std::unexpected(type.error());
  return fail(status, "Failed to convert a `" + std::string(type_name(*type)) +
                          "` value into an unsigned 32-bit integer");
}

JsResult<std::string> string_from_js(napi_env env, napi_value value) {
  napi_status failed = napi_ok;
  auto text = read_utf8(env, value, failed);
  // The type and description are worked out only after a failure, so a good string costs two
  // reads.
  if (text) return text;
  auto type = type_of(env, value);
  if (!type) return std::unexpected(type.error());
  auto description = value_description(env, value, *type);
  if (!description) return std::unexpected(description.error());
  // `failed` is the status of the failing read, not of the calls made while describing the value.
  return fail(failed, "Failed to convert JavaScript value `" + *description + "` into a string");
}

}  // namespace orvane::napi
