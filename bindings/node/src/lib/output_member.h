// The common start of every OrvaneOutputBridge member: the call's
// information, then `this` unwrapped as the native object.
#pragma once

#include <node_api.h>

#include <utility>

#include "lib/output_bridge.h"
#include "napi/values.h"

namespace orvane::node {

// `body(bridge, argument)` gives the member's value or its error, which is
// thrown once the body has returned (and with it released what it held).
template <typename Body>
napi_value output_member(napi_env env, napi_callback_info info, Body&& body) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    auto call = napi::read_call_info(env, info);
    if (!call) return std::unexpected(call.error());
    auto bridge = napi::unwrap<OutputBridge>(env, call->this_arg);
    if (!bridge) return std::unexpected(bridge.error());
    return std::forward<Body>(body)(**bridge, call->arg);
  });
}

}  // namespace orvane::node
