#include "napi/errors.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "napi/functions.h"

namespace orvane::napi {

namespace {

napi_value make_string(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  if (api().napi_create_string_utf8(env, text.data(), text.size(), &value) != napi_ok)
    return nullptr;
  return value;
}

// A reason too long for the host to make into a string keeps its head and
// its tail (where a field suffix stands), cut at character boundaries.
std::string shortened(std::string_view reason) {
  constexpr std::size_t kHead = 1024, kTail = 256;
  auto boundary = [&](std::size_t at) {
    while (at > 0 && at < reason.size() &&
           (static_cast<unsigned char>(reason[at]) & 0xC0) == 0x80) {
      --at;
    }
    return at;
  };
  if (reason.size() <= kHead + kTail) return std::string(reason);
  const std::size_t head = boundary(kHead);
  const std::size_t tail = boundary(reason.size() - kTail);
  return std::string(reason.substr(0, head)) + "…" + std::string(reason.substr(tail));
}

napi_value make_error(napi_env env, const JsError& error) {
  napi_value code = make_string(env, status_name(error.status));
  napi_value message = make_string(env, error.reason);
  if (message == nullptr) message = make_string(env, shortened(error.reason));
  if (code == nullptr || message == nullptr) return nullptr;
  napi_value value = nullptr;
  if (api().napi_create_error(env, code, message, &value) != napi_ok) return nullptr;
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
  napi_value value = make_error(env, error);
  if (value == nullptr) return nullptr;
  if (error.cause) {
    napi_value cause = make_string(env, *error.cause);
    if (cause != nullptr) api().napi_set_named_property(env, value, "cause", cause);
  }
  return value;
}

void throw_js_error(napi_env env, const JsError& error) {
  bool pending = false;
  if (api().napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    // PendingException: the exception propagates as it is. Any other error:
    // the exception is cleared and thrown again, the error dropped.
    if (error.status == Status::PendingException) return;
    napi_value exception = nullptr;
    if (api().napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
      api().napi_throw(env, exception);
    }
    return;
  }
  // A PendingException whose exception is gone is thrown as an Error, so the
  // member still fails visibly.
  napi_value value = js_error_to_value(env, error);
  // A member must never return without an exception when it failed.
  if (value == nullptr) {
    value =
        make_error(env, JsError::make(error.status, "The error could not be made into a value"));
  }
  if (value != nullptr) api().napi_throw(env, value);
}

void throw_type_error(napi_env env, Status status, std::string_view message) {
  napi_value code = make_string(env, status_name(status));
  napi_value text = make_string(env, message);
  napi_value value = nullptr;
  if (code == nullptr || text == nullptr ||
      api().napi_create_type_error(env, code, text, &value) != napi_ok) {
    return;
  }
  api().napi_throw(env, value);
}

JsError current_exception_error() noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return JsError::make(Status::GenericFailure, "Out of memory: a native allocation failed");
    } catch (const std::exception& exception) {
      return JsError::make(Status::GenericFailure,
                           std::string("Native operation failed: ") + exception.what());
    } catch (...) {
      return JsError::make(Status::GenericFailure, "Native operation failed");
    }
  } catch (...) {
    // Not even the message could be allocated; this one fits in the string
    // object itself.
    return JsError::make(Status::GenericFailure, "Out of memory");
  }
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
