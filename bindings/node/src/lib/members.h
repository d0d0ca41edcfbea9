// The member callbacks of the two JavaScript classes, entered into the class
// registry by class_tables.cpp.
#pragma once

#include <node_api.h>

#include "napi/wrap.h"

namespace orvane::node {

inline constexpr const char* kBridgeName = "OrvaneBridge";
inline constexpr const char* kOutputBridgeName = "OrvaneOutputBridge";

// Registry keys and object tags of the two native classes.
extern const napi::NativeClass kCaptureClass;
extern const napi::NativeClass kPlaybackClass;

// OrvaneBridge
napi_value bridge_constructor(napi_env env, napi_callback_info info);
napi_value bridge_devices(napi_env env, napi_callback_info info);
napi_value bridge_is_open(napi_env env, napi_callback_info info);
napi_value bridge_open_async(napi_env env, napi_callback_info info);
napi_value bridge_start(napi_env env, napi_callback_info info);
napi_value bridge_stop(napi_env env, napi_callback_info info);
napi_value bridge_vad_probability(napi_env env, napi_callback_info info);

// OrvaneOutputBridge
napi_value output_constructor(napi_env env, napi_callback_info info);
napi_value output_devices(napi_env env, napi_callback_info info);
napi_value output_drain(napi_env env, napi_callback_info info);
napi_value output_drain_async(napi_env env, napi_callback_info info);
napi_value output_is_playing(napi_env env, napi_callback_info info);
napi_value output_open_async(napi_env env, napi_callback_info info);
napi_value output_stop(napi_env env, napi_callback_info info);
napi_value output_write(napi_env env, napi_callback_info info);
napi_value output_write_async(napi_env env, napi_callback_info info);

// Both classes
napi_value version(napi_env env, napi_callback_info info);

}  // namespace orvane::node
