// The shared body of both class constructors: read the options, open, build
// the native object and attach it to `this`.
#pragma once

#include <node_api.h>

#include <utility>

#include "napi/member.h"
#include "napi/registry.h"
#include "napi/values.h"

namespace orvane::node {

template <typename ReadOptions, typename Open, typename Build>
napi_value construct_native(napi_env env, napi_callback_info info,
                            const napi::NativeClass& native_class, ReadOptions read_options,
                            Open open, Build build) {
  // openAsync creates the instance itself and wraps its own native object.
  if (napi::constructing_from_native()) return nullptr;
  return napi::run_constructor(env, info, native_class, [&]() -> napi::JsResult<napi_value> {
    auto call = napi::read_call_info(env, info);
    if (!call) return std::unexpected(std::move(call.error()));
    auto options = read_options(env, call->arg);
    if (!options) return std::unexpected(std::move(options.error()));
    auto opened = open(std::move(*options));
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto wrapped = napi::wrap_native(env, call->this_arg, build(std::move(*opened)),
                                     "Failed to initialize class `constructor`");
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    return call->this_arg;
  });
}

}  // namespace orvane::node
