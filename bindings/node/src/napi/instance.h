// Instances created from native code: the class's own constructor, called
// while the constructors stand aside, then the native object wrapped in.
#pragma once

#include <node_api.h>

#include <memory>

#include "napi/errors.h"
#include "napi/wrap.h"

namespace orvane::napi {

// A new instance of the object's class on this thread, carrying `object`. On
// failure the object is destroyed before the error is returned.
JsResult<napi_value> new_native_instance(napi_env env, std::unique_ptr<Wrapped> object);

}  // namespace orvane::napi
