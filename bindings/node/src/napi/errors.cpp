#include "napi/errors.h"

#include <memory>

#include "napi/functions.h"

namespace orvane::napi {

namespace {

napi_value make_string(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  if (api().napi_create_string_utf8(env, text.data(), text.size(), &value) != napi_ok)
    return nullptr;
  return value;
}

}  // namespace

JsError catch_pending_exception(napi_env env, std::string reason) {
  napi_value exception = nullptr;
  if (api().napi_get_and_clear_last_exception(env, &exception) != napi_ok || exception == nullptr) {
    return JsError::make(Status::PendingException, std::move(reason));
  }
  JsError error = JsError::make(Status::GenericFailure, std::move(reason));
  error.caught = std::make_shared<const CaughtJsValue>(CaughtJsValue{exception});
  return error;
}

napi_value js_error_to_value(napi_env env, const JsError& error) {
  if (error.caught) return error.caught->value;
  napi_value code = make_string(env, status_name(error.status));
  napi_value message = make_string(env, error.reason);
  if (code == nullptr || message == nullptr) return nullptr;
  napi_value value = nullptr;
  if (api().napi_create_error(env, code, message, &value) != napi_ok) return nullptr;
  if (error.cause) {
    napi_value cause = make_string(env, *error.cause);
    if (cause != nullptr) api().napi_set_named_property(env, value, "cause", cause);
  }
  return value;
}

void throw_js_error(napi_env env, const JsError& error) {
  if (error.status == Status::PendingException) return;
  bool pending = false;
  if (api().napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    if (api().napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
      api().napi_throw(env, exception);
    }
    return;
  }
  if (napi_value value = js_error_to_value(env, error)) api().napi_throw(env, value);
}

napi_value make_abort_error(napi_env env) {
  napi_value value = js_error_to_value(env, JsError::make(Status::Cancelled, "AbortError"));
  if (value == nullptr) return nullptr;
  if (napi_value name = make_string(env, "AbortError")) {
    api().napi_set_named_property(env, value, "name", name);
  }
  return value;
}

}  // namespace orvane::napi
