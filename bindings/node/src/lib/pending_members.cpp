// Members whose behaviour has not landed yet. Each still reads its call
// information and, for instance members, unwraps `this`, so bad input is
// refused the same way the finished member will refuse it.
#include <string>

#include "lib/members.h"
#include "napi/values.h"

namespace orvane::node {

namespace {

napi::JsResult<napi_value> not_available(const char* member) {
  return std::unexpected(
      JsError::make(Status::GenericFailure, std::string(member) + " is not available yet"));
}

napi_value pending_instance(napi_env env, napi_callback_info info,
                            const napi::NativeClass& native_class, const char* member) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    auto call = napi::read_call_info(env, info);
    if (!call) return std::unexpected(call.error());
    auto object = napi::unwrap_native(env, call->this_arg, native_class);
    if (!object) return std::unexpected(object.error());
    return not_available(member);
  });
}

}  // namespace

napi_value output_drain(napi_env env, napi_callback_info info) {
  return pending_instance(env, info, kPlaybackClass, "OrvaneOutputBridge.drain()");
}
napi_value output_drain_async(napi_env env, napi_callback_info info) {
  return pending_instance(env, info, kPlaybackClass, "OrvaneOutputBridge.drainAsync()");
}
napi_value output_stop(napi_env env, napi_callback_info info) {
  return pending_instance(env, info, kPlaybackClass, "OrvaneOutputBridge.stop()");
}
napi_value output_write(napi_env env, napi_callback_info info) {
  return pending_instance(env, info, kPlaybackClass, "OrvaneOutputBridge.write()");
}
napi_value output_write_async(napi_env env, napi_callback_info info) {
  return pending_instance(env, info, kPlaybackClass, "OrvaneOutputBridge.writeAsync()");
}

}  // namespace orvane::node
