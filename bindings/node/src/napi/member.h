// The entry points of the classes' members: one place reads the call, unwraps
// a typed `this`, runs the body and turns its error, or a C++ exception, into
// the JavaScript exception of the call, or for a member that returns a
// promise into a promise once the environment is ending.
#pragma once

#include <node_api.h>

#include <string>
#include <type_traits>
#include <utility>

#include "napi/errors.h"
#include "napi/functions.h"
#include "napi/values.h"
#include "napi/wrap.h"

namespace orvane::napi {

// Runs a body on the JavaScript thread and turns its outcome into the
// callback's return: the value, or nullptr after the error has been thrown.
template <typename Body>
napi_value run_member(napi_env env, Body&& body) {
  JsResult<napi_value> result = guarded(std::forward<Body>(body));
  if (result) return *result;
  throw_js_error(env, result.error());
  return nullptr;
}

// A class constructor: `body()` runs only for a call with `new`. Without it
// the call throws the TypeError a JavaScript class constructor throws, and
// nothing is read or wrapped.
template <typename Body>
napi_value run_constructor(napi_env env, napi_callback_info info, const NativeClass& native_class,
                           Body&& body) {
  napi_value new_target = nullptr;
  const napi_status status = api().napi_get_new_target(env, info, &new_target);
  if (status != napi_ok) {
    throw_js_error(env, host_error(status, "Failed to initialize napi function call."));
    return nullptr;
  }
  if (new_target == nullptr) {
    throw_type_error(
        env, Status::GenericFailure,
        std::string("Class constructor ") + native_class.name + " cannot be invoked without 'new'");
    return nullptr;
  }
  return run_member(env, std::forward<Body>(body));
}

// What a member that returns a promise returns once run_member has failed:
// nothing while JavaScript can run (the error stands as thrown), the
// environment's promise that never settles once the environment is ending.
napi_value promise_of_ending_environment(napi_env env);

// Like run_member, for a member that returns a promise. While JavaScript
// can run, a failure is thrown as run_member throws it. Once the
// environment is ending, nothing can be thrown and no promise made; the code
// that runs on for a moment still gets a promise, one that never settles.
template <typename Body>
napi_value run_promise_member(napi_env env, Body&& body) {
  if (napi_value value = run_member(env, std::forward<Body>(body))) return value;
  return promise_of_ending_environment(env);
}

namespace member_detail {
template <typename T>
T* object_type(JsResult<napi_value> (*)(napi_env, T&, napi_value));

template <auto Body>
JsResult<napi_value> run_on_this(napi_env env, napi_callback_info info) {
  using T = std::remove_pointer_t<decltype(object_type(Body))>;
  auto call = read_call_info(env, info);
  if (!call) return std::unexpected(std::move(call.error()));
  auto object = unwrap<T>(env, call->this_arg);
  if (!object) return std::unexpected(std::move(object.error()));
  return Body(env, **object, call->arg);
}
}  // namespace member_detail

// An instance member: `Body(env, object, argument)` runs on the native object
// of `this` (a T, or the call fails with the unwrap's error) with the call's
// first argument, undefined when absent.
template <auto Body>
napi_value instance_member(napi_env env, napi_callback_info info) {
  return run_member(env, [&] { return member_detail::run_on_this<Body>(env, info); });
}

// An instance member that returns a promise, from its reading of the call on.
template <auto Body>
napi_value instance_promise_member(napi_env env, napi_callback_info info) {
  return run_promise_member(env, [&] { return member_detail::run_on_this<Body>(env, info); });
}

// A static member: `Body(env, info)` reads what it needs of the call itself.
template <auto Body>
napi_value static_member(napi_env env, napi_callback_info info) {
  return run_member(env, [&] { return Body(env, info); });
}

// A static member that returns a promise.
template <auto Body>
napi_value static_promise_member(napi_env env, napi_callback_info info) {
  return run_promise_member(env, [&] { return Body(env, info); });
}

}  // namespace orvane::napi
