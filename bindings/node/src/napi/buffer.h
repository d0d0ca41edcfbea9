// Reading the Buffers that JavaScript passes in.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <span>

#include "napi/errors.h"

namespace orvane::napi {

// The bytes of a Buffer argument (or any view the host reads as one). They
// stay valid while the call that received it runs, which keeps it rooted.
JsResult<std::span<const std::uint8_t>> buffer_bytes(napi_env env, napi_value value);

}  // namespace orvane::napi
