// JavaScript values read as JsonValue, walked with an explicit stack.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "napi/convert.h"
#include "napi/functions.h"
#include "napi/values.h"

namespace orvane::napi {

namespace {

// Errors for values with no JSON form: status InvalidArg, with the kind of value at the front of
// the message.
JsError not_representable(std::string_view what) {
  return JsError::make(Status::InvalidArg,
                       std::string(what) + " cannot be represented as a JSON value");
}

// Fails with InvalidArg for NaN and for positive or negative Infinity, which JSON cannot hold.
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
  // Whole numbers keep an integer form: 3 becomes unsigned 3 and -5 becomes signed -5, while 5e9
  // or 2.5 stay doubles; only the range from -2^31 to 2^32-1 is turned into integers.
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
  // At least one word, so words.data() has room even when the count query reports zero; a count of
  // zero then reads as magnitude 0.
  std::vector<std::uint64_t> words(count == 0 ? 1 : count, 0);
  status = api().napi_get_value_bigint_words(env, value, &sign, &count, words.data());
  if (status != napi_ok) return fail(status, "");
  bool zero = true;
  // All higher words being zero means the magnitude fits in words[0].
  for (std::size_t i = 1; i < count; ++i) zero = zero && words[i] == 0;
  if (zero) {
    const std::uint64_t magnitude = count == 0 ? 0 : words[0];
    // Sign 0 means non-negative: 42n becomes unsigned 42. For a negative value, -(2^63)n becomes
    // INT64_MIN, smaller magnitudes are negated, and a larger magnitude falls through to text.
    if (sign == 0) return JsonValue(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude == kMinMagnitude) return JsonValue(std::numeric_limits<std::int64_t>::min());
    if (magnitude < kMinMagnitude) return JsonValue(-static_cast<std::int64_t>(magnitude));
  }
  // Anything that does not fit in 64 bits, such as 2n**64n, is kept as its decimal text,
  // "18446744073709551616".
  auto text = coerced_text(env, value);
  if (!text) return std::unexpected(text.error());
  return JsonValue(std::move(*text));
}

// Used both for arrays and for the names array of an object.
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

// Arrays and objects nest at most this deep. Reading them runs no
// JavaScript, so nothing else would stop a cyclic or very deep value.
constexpr std::size_t kMaxJsonDepth = 1000;

// An array or object whose members are being read.
struct OpenContainer {
  // The JavaScript array or object being read; `value` collects its converted members.
  napi_value source;
  JsonValue value;
  std::uint32_t next = 0;         // index of the next element or key
  std::uint32_t length = 0;       // arrays: their length
  std::vector<std::string> keys;  // objects: their property names, read first
  std::string current_key;        // objects: the key of the member being read
};

JsResult<OpenContainer> open_array(napi_env env, napi_value value) {
  bool is_array = false;
  const napi_status status = api().napi_is_array(env, value, &is_array);
  if (status != napi_ok) return fail(status, "Failed to check given napi value is array");
  // Reached only if called with a non-array; start_value already chose this path from
  // napi_is_array.
  if (!is_array) return fail(napi_invalid_arg, "Given napi value is not an array");
  auto length = array_length(env, value);
  if (!length) return std::unexpected(std::move(length.error()));
  return OpenContainer{value, JsonValue::array(), 0, *length, {}, {}};
}

JsResult<OpenContainer> open_object(napi_env env, napi_value value) {
  napi_value names = nullptr;
  const napi_status status = api().napi_get_property_names(env, value, &names);
  if (status != napi_ok) return fail(status, "Failed to get property names of given object");
  auto length = array_length(env, names);
  if (!length) return std::unexpected(std::move(length.error()));
  std::vector<std::string> keys;
  // All keys are read as strings before any member, so the walk can resume by index between calls.
  keys.reserve(*length);
  for (std::uint32_t i = 0; i < *length; ++i) {
    auto name = element(env, names, i);
    if (!name) return std::unexpected(std::move(name.error()));
    auto key = string_from_js(env, *name);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  return OpenContainer{value, JsonValue::object(), 0, 0, std::move(keys), {}};
}

// The next member of a container still to convert; nothing once all are read.
// Object properties whose value is undefined are skipped.
JsResult<std::optional<napi_value>> next_member(napi_env env, OpenContainer& container) {
  if (container.value.is_array()) {
    // Holes and undefined elements are not skipped here: they reach start_value, which refuses
    // undefined.
    if (container.next >= container.length) return std::nullopt;
    auto item = element(env, container.source, container.next++);
    if (!item) return std::unexpected(std::move(item.error()));
    return *item;
  }
  while (container.next < container.keys.size()) {
    std::string& key = container.keys[container.next++];
    auto property = read_property(env, container.source, key);
    if (!property) return std::unexpected(std::move(property.error()));
    // A key whose read gives undefined leaves nothing in the result; the loop moves on to the next
    // key instead of returning.
    if (!property->defined) continue;
    // The key is moved out because its index is already passed; add_member uses current_key once
    // the value is converted, which for a nested container is only after all of its members.
    container.current_key = std::move(key);
    return property->value;
  }
  return std::nullopt;
}

void add_member(OpenContainer& container, JsonValue member) {
  if (container.value.is_array()) {
    container.value.push_back(std::move(member));
  } else {
    // operator[] creates the member named current_key, or replaces it.
    container.value[container.current_key] = std::move(member);
  }
}

// A value is either done at once (a scalar) or opens a container whose
// members follow.
using Started = std::variant<JsonValue, OpenContainer>;

// `depth` is the number of containers open above this value, so the top value has depth 0.
JsResult<Started> start_value(napi_env env, napi_value value, std::size_t depth) {
  auto type = type_of(env, value);
  if (!type) return std::unexpected(std::move(type.error()));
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
      if (!text) return std::unexpected(std::move(text.error()));
      return JsonValue(std::move(*text));
    }
    case napi_object: {
      bool is_array = false;
      const napi_status status = api().napi_is_array(env, value, &is_array);
      if (status != napi_ok) return fail(status, "Failed to detect whether given js is an array");
      // With the top value at depth 0, 1000 nested containers pass and the 1001st is refused; a
      // cyclic value, such as an object holding itself, keeps reopening until it reaches this
      // limit.
      if (depth >= kMaxJsonDepth) {
        return std::unexpected(not_representable("An array or object nested more than " +
                                                 std::to_string(kMaxJsonDepth) +
                                                 " levels deep (or a cyclic one)"));
      }
      auto opened = is_array ? open_array(env, value) : open_object(env, value);
      if (!opened) return std::unexpected(std::move(opened.error()));
      return std::move(*opened);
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
  // Reached if napi_typeof reports a type outside the cases above.
  return std::unexpected(not_representable("A JavaScript value of unknown type"));
}

}  // namespace

// A scalar at the top returns at once; otherwise each container is pushed, fed members until
// next_member gives none, then popped into its parent, and the outermost one is the result.
JsResult<JsonValue> json_value_from_js(napi_env env, napi_value value) {
  // Depth first, in the order a recursive reading would take: each open
  // container on the stack is the parent of the one above it.
  std::vector<OpenContainer> open;
  // Holds the value still to start; empty while only the remaining members of open containers are
  // pending.
  std::optional<napi_value> next = value;
  while (true) {
    if (next) {
      auto started = start_value(env, *next, open.size());
      if (!started) return std::unexpected(std::move(started.error()));
      if (auto* container = std::get_if<OpenContainer>(&*started)) {
        open.push_back(std::move(*container));
      } else if (open.empty()) {
        return std::move(std::get<JsonValue>(*started));
      } else {
        add_member(open.back(), std::move(std::get<JsonValue>(*started)));
      }
    }
    // Runs for the container just pushed or for the one that took a scalar; `open` is never empty
    // here, since a scalar with an empty stack has already returned.
    auto member = next_member(env, open.back());
    if (!member) return std::unexpected(std::move(member.error()));
    next = *member;
    if (next) continue;
    // open.back() is complete: it becomes a member of its parent.
    JsonValue done = std::move(open.back().value);
    open.pop_back();
    // The outermost container is finished, and its value is the result.
    if (open.empty()) return done;
    add_member(open.back(), std::move(done));
  }
}

}  // namespace orvane::napi
