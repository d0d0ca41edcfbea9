// The members of the two JavaScript classes, entered into the class registry
// by class_tables.cpp. Instance members are bodies over the typed native
// object (napi::instance_member makes their callbacks), static members read
// their own call (napi::static_member).
#pragma once

#include <node_api.h>

#include "napi/errors.h"
#include "napi/wrap.h"

namespace orvane::node {

inline constexpr const char* kCaptureClassName = "OrvaneBridge";
inline constexpr const char* kPlaybackClassName = "OrvaneOutputBridge";

// Registry keys and object tags of the two native classes.
extern const napi::NativeClass kCaptureClass;
extern const napi::NativeClass kPlaybackClass;

class CaptureObject;
class PlaybackObject;

// OrvaneBridge
napi_value capture_constructor(napi_env env, napi_callback_info info);
napi::JsResult<napi_value> capture_devices(napi_env env, napi_callback_info info);
napi::JsResult<napi_value> capture_open_async(napi_env env, napi_callback_info info);
napi::JsResult<napi_value> capture_is_open(napi_env env, CaptureObject& capture, napi_value);
napi::JsResult<napi_value> capture_start(napi_env env, CaptureObject& capture, napi_value callback);
napi::JsResult<napi_value> capture_stop(napi_env env, CaptureObject& capture, napi_value);
napi::JsResult<napi_value> capture_vad_probability(napi_env env, CaptureObject& capture,
                                                   napi_value);

// OrvaneOutputBridge
napi_value playback_constructor(napi_env env, napi_callback_info info);
napi::JsResult<napi_value> playback_devices(napi_env env, napi_callback_info info);
napi::JsResult<napi_value> playback_open_async(napi_env env, napi_callback_info info);
napi::JsResult<napi_value> playback_drain(napi_env env, PlaybackObject& playback, napi_value);
napi::JsResult<napi_value> playback_drain_async(napi_env env, PlaybackObject& playback, napi_value);
napi::JsResult<napi_value> playback_is_playing(napi_env env, PlaybackObject& playback, napi_value);
napi::JsResult<napi_value> playback_stop(napi_env env, PlaybackObject& playback, napi_value);
napi::JsResult<napi_value> playback_write(napi_env env, PlaybackObject& playback,
                                          napi_value buffer);
napi::JsResult<napi_value> playback_write_async(napi_env env, PlaybackObject& playback,
                                                napi_value buffer);

// Both classes
napi::JsResult<napi_value> version(napi_env env, napi_callback_info info);

}  // namespace orvane::node
