// Reading the Buffers that JavaScript passes in.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "napi/errors.h"

namespace orvane::napi {

// A Buffer held by a reference while native code reads its bytes. Dropping
// it off the JavaScript thread hands the reference to the release function,
// which deletes it on that thread.
class HeldBuffer {
 public:
  static JsResult<HeldBuffer> read(napi_env env, napi_value value);

  HeldBuffer(HeldBuffer&& other) noexcept;
  HeldBuffer& operator=(HeldBuffer&& other) noexcept;
  ~HeldBuffer();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  void release();

 private:
  HeldBuffer(napi_env env, napi_ref reference, const std::uint8_t* data, std::size_t size)
      : env_(env), reference_(reference), data_(data), size_(size) {}

  napi_env env_ = nullptr;
  napi_ref reference_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::thread::id owner_ = std::this_thread::get_id();
};

// Creates the process's release function (a thread-safe function that never
// keeps the event loop alive). Called by the first registration only.
JsResult<void> create_release_function(napi_env env);

}  // namespace orvane::napi
