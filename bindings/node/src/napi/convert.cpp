#include "napi/convert.h"

#include <cmath>
#include <limits>
#include <vector>

#include "napi/functions.h"
#include "napi/values.h"

namespace orvane::napi {

namespace {

// A string read in two calls: its length, then its bytes.
JsResult<std::string> read_utf8(napi_env env, napi_value value, napi_status& failed) {
  std::size_t length = 0;
  failed = api().napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (failed != napi_ok) return fail(failed, "");
  std::string text(length + 1, '\0');
  std::size_t written = 0;
  failed = api().napi_get_value_string_utf8(env, value, text.data(), text.size(), &written);
  if (failed != napi_ok) return fail(failed, "");
  text.resize(written);
  return text;
}

JsResult<std::string> coerced_text(napi_env env, napi_value value) {
  napi_value text = nullptr;
  const napi_status status = api().napi_coerce_to_string(env, value, &text);
  if (status != napi_ok) return fail(status, "Failed to coerce to string");
  napi_status failed = napi_ok;
  return read_utf8(env, text, failed);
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
  if (status == napi_pending_exception) {
    return std::unexpected(catch_pending_exception(env, "JSON.stringify failed"));
  }
  if (status != napi_ok) return fail(status, "JSON.stringify failed");
  return coerced_text(env, result);
}

JsResult<std::string> function_name(napi_env env, napi_value function) {
  napi_value name = nullptr;
  const napi_status status = api().napi_get_named_property(env, function, "name", &name);
  if (status != napi_ok) return fail(status, "Get function name failed");
  auto text = string_from_js(env, name);
  if (!text) return fail(static_cast<napi_status>(text.error().status), "Get function name failed");
  return text->empty() ? std::string("anonymous") : *text;
}

// How a value that is no string shows in the error of a text field.
JsResult<std::string> value_description(napi_env env, napi_value value, napi_valuetype type) {
  const std::string name(type_name(type));
  switch (type) {
    case napi_boolean:
    case napi_number:
    case napi_bigint: {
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
      return "function " + *text + "(..) ";
    }
    default:
      return name;
  }
}

JsError not_representable(std::string_view what) {
  return JsError::make(Status::InvalidArg,
                       std::string(what) + " cannot be represented as a JSON value");
}

JsResult<JsonValue> json_number(napi_env env, napi_value value) {
  double x = 0;
  const napi_status status = api().napi_get_value_double(env, value, &x);
  if (status != napi_ok) {
    return fail(status, "Failed to convert a `Number` value into a 64-bit floating-point number");
  }
  if (!std::isfinite(x)) {
    return std::unexpected(JsError::make(
        Status::InvalidArg, "A number that is not finite cannot be converted into a JSON number"));
  }
  if (std::trunc(x) == x) {
    if (x >= 0 && x <= 4294967295.0) return JsonValue(static_cast<std::uint64_t>(x));
    if (x >= -2147483648.0 && x < 0) return JsonValue(static_cast<std::int64_t>(x));
  }
  return JsonValue(x);
}

JsResult<JsonValue> json_bigint(napi_env env, napi_value value) {
  int sign = 0;
  std::size_t count = 0;
  // The count query takes neither a sign nor words.
  napi_status status = api().napi_get_value_bigint_words(env, value, nullptr, &count, nullptr);
  if (status != napi_ok) return fail(status, "");
  std::vector<std::uint64_t> words(count == 0 ? 1 : count, 0);
  status = api().napi_get_value_bigint_words(env, value, &sign, &count, words.data());
  if (status != napi_ok) return fail(status, "");
  bool zero = true;
  for (std::size_t i = 1; i < count; ++i) zero = zero && words[i] == 0;
  if (zero) {
    const std::uint64_t magnitude = count == 0 ? 0 : words[0];
    if (sign == 0) return JsonValue(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude == kMinMagnitude) return JsonValue(std::numeric_limits<std::int64_t>::min());
    if (magnitude < kMinMagnitude) return JsonValue(-static_cast<std::int64_t>(magnitude));
  }
  auto text = coerced_text(env, value);
  if (!text) return std::unexpected(text.error());
  return JsonValue(std::move(*text));
}

JsResult<std::uint32_t> array_length(napi_env env, napi_value array) {
  std::uint32_t length = 0;
  const napi_status status = api().napi_get_array_length(env, array, &length);
  if (status != napi_ok) return fail(status, "Failed to get Array length");
  return length;
}

JsResult<napi_value> element(napi_env env, napi_value array, std::uint32_t index) {
  napi_value value = nullptr;
  const napi_status status = api().napi_get_element(env, array, index, &value);
  if (status != napi_ok) {
    return fail(status, "Failed to get element with index `" + std::to_string(index) + "`");
  }
  return value;
}

JsResult<JsonValue> json_value_at(napi_env env, napi_value value, int depth);

JsResult<JsonValue> json_array(napi_env env, napi_value value, int depth) {
  bool is_array = false;
  const napi_status status = api().napi_is_array(env, value, &is_array);
  if (status != napi_ok) return fail(status, "Failed to check given napi value is array");
  if (!is_array) return fail(napi_invalid_arg, "Given napi value is not an array");
  auto length = array_length(env, value);
  if (!length) return std::unexpected(length.error());
  JsonValue array = JsonValue::array();
  for (std::uint32_t i = 0; i < *length; ++i) {
    auto item = element(env, value, i);
    if (!item) return std::unexpected(item.error());
    auto converted = json_value_at(env, *item, depth + 1);
    if (!converted) return converted;
    array.push_back(std::move(*converted));
  }
  return array;
}

JsResult<JsonValue> json_object(napi_env env, napi_value value, int depth) {
  napi_value names = nullptr;
  const napi_status status = api().napi_get_property_names(env, value, &names);
  if (status != napi_ok) return fail(status, "Failed to get property names of given object");
  auto length = array_length(env, names);
  if (!length) return std::unexpected(length.error());
  std::vector<std::string> keys;
  keys.reserve(*length);
  for (std::uint32_t i = 0; i < *length; ++i) {
    auto name = element(env, names, i);
    if (!name) return std::unexpected(name.error());
    auto key = string_from_js(env, *name);
    if (!key) return std::unexpected(key.error());
    keys.push_back(std::move(*key));
  }
  JsonValue object = JsonValue::object();
  for (const std::string& key : keys) {
    auto property = read_property(env, value, key);
    if (!property) return std::unexpected(property.error());
    if (!property->defined) continue;
    auto converted = json_value_at(env, property->value, depth + 1);
    if (!converted) return converted;
    object[key] = std::move(*converted);
  }
  return object;
}

// Arrays and objects nest at most this deep. Reading them runs no
// JavaScript, so nothing else would stop a cyclic or very deep value from
// exhausting the native stack.
constexpr int kMaxJsonDepth = 1000;

JsResult<JsonValue> json_value_at(napi_env env, napi_value value, int depth) {
  auto type = type_of(env, value);
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case napi_null:
      return JsonValue(nullptr);
    case napi_boolean: {
      bool flag = false;
      const napi_status status = api().napi_get_value_bool(env, value, &flag);
      if (status != napi_ok) return fail(status, "Failed to convert napi value into a boolean");
      return JsonValue(flag);
    }
    case napi_number:
      return json_number(env, value);
    case napi_string: {
      auto text = string_from_js(env, value);
      if (!text) return std::unexpected(text.error());
      return JsonValue(std::move(*text));
    }
    case napi_object: {
      bool is_array = false;
      const napi_status status = api().napi_is_array(env, value, &is_array);
      if (status != napi_ok) return fail(status, "Failed to detect whether given js is an array");
      if (depth >= kMaxJsonDepth) {
        return std::unexpected(not_representable("An array or object nested more than " +
                                                 std::to_string(kMaxJsonDepth) +
                                                 " levels deep (or a cyclic one)"));
      }
      return is_array ? json_array(env, value, depth) : json_object(env, value, depth);
    }
    case napi_bigint:
      return json_bigint(env, value);
    case napi_undefined:
      return std::unexpected(not_representable("undefined"));
    case napi_symbol:
      return std::unexpected(not_representable("A JavaScript symbol"));
    case napi_function:
      return std::unexpected(not_representable("A JavaScript function"));
    case napi_external:
      return std::unexpected(not_representable("An external JavaScript object"));
  }
  return std::unexpected(not_representable("A JavaScript value of unknown type"));
}

}  // namespace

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
  return Property{value, *type != napi_undefined};
}

JsResult<std::uint32_t> u32_from_js(napi_env env, napi_value value) {
  std::uint32_t number = 0;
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
  if (text) return text;
  auto type = type_of(env, value);
  if (!type) return std::unexpected(type.error());
  auto description = value_description(env, value, *type);
  if (!description) return std::unexpected(description.error());
  return fail(failed, "Failed to convert JavaScript value `" + *description + "` into a string");
}

JsResult<JsonValue> json_value_from_js(napi_env env, napi_value value) {
  return json_value_at(env, value, 0);
}

}  // namespace orvane::napi
