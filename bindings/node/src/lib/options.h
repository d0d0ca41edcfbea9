// Readers of the options objects of the two classes. They only read and
// convert: defaults, ranges and the meaning of `device` are the openers'.
#pragma once

#include <node_api.h>

#include <optional>

#include "napi/errors.h"
#include "option_records.h"

namespace orvane::node {

namespace OrvaneOptions {
// Absent options (undefined or null), a record, or the first failing field's
// error with " on OrvaneOptions.<field>" appended.
napi::JsResult<std::optional<orvane::OrvaneOptions>> from_js(napi_env env, napi_value value);
}  // namespace OrvaneOptions

namespace OrvaneOutputOptions {
napi::JsResult<std::optional<orvane::OrvaneOutputOptions>> from_js(napi_env env, napi_value value);
}  // namespace OrvaneOutputOptions

}  // namespace orvane::node
