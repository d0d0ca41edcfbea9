// The binding's error convention: a failed Node-API call becomes a JsError
// with its status and the caller's reason; members throw or reject once, at
// their boundary.
#pragma once

#include <node_api.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "js_error.h"

namespace orvane {

// A value thrown by JavaScript, caught and carried by a JsError. It lives
// only as long as the handle scope of the call that caught it.
struct CaughtJsValue {
  napi_value value;
};

namespace napi {

template <typename T>
using JsResult = std::expected<T, JsError>;

inline Status status_of(napi_status status) {
  return status_from_code(static_cast<std::uint32_t>(status));
}

// The JsError of a failed call.
inline JsError host_error(napi_status status, std::string reason) {
  return JsError::make(status_of(status), std::move(reason));
}

inline std::unexpected<JsError> fail(napi_status status, std::string reason) {
  return std::unexpected(host_error(status, std::move(reason)));
}

// Takes the pending exception into a JsError with status GenericFailure, so
// that throwing the error rethrows that very value.
JsError catch_pending_exception(napi_env env, std::string reason);

// The JavaScript value of an error: the caught value, or a new Error with
// `code` = status name, `message` = reason and an optional `cause`.
// Returns nullptr when even that cannot be made.
napi_value js_error_to_value(napi_env env, const JsError& error);

// Throws the error, unless its status is PendingException (the pending
// exception propagates); an exception already pending wins over the error.
void throw_js_error(napi_env env, const JsError& error);

// Throws a TypeError with `code` = the status name and `message`.
void throw_type_error(napi_env env, Status status, std::string_view message);

// Inside a catch block: the JsError of the C++ exception being handled, with
// status GenericFailure. Running out of memory says so; never throws.
JsError current_exception_error() noexcept;

// Runs `body`, which gives a JsResult, and turns a C++ exception out of it
// into that result's error.
template <typename Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return std::unexpected(current_exception_error());
  }
}

// The rejection value of cancelled work: an Error with code "Cancelled",
// message "AbortError" and name "AbortError".
napi_value make_abort_error(napi_env env);

}  // namespace napi
}  // namespace orvane
