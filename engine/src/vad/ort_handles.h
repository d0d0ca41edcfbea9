// Move-only owners over ONNX Runtime handles, each released through its own
// slot of the function table.
#pragma once

#include <cassert>
#include <utility>

#include "vad/ort_library.h"

namespace orvane::ort {

// Release points to the table member that holds the matching release function, so each alias picks
// its own cleanup while the object stores only the raw pointer.
template <typename T, void (*OrtApiTable::*Release)(T*)>
class OrtHandle {
 public:
  OrtHandle() = default;
  explicit OrtHandle(T* handle) : handle_(handle) {}
  OrtHandle(OrtHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  // Self-move does nothing; otherwise the current handle is released before the other's is taken.
  OrtHandle& operator=(OrtHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  OrtHandle(const OrtHandle&) = delete;
  OrtHandle& operator=(const OrtHandle&) = delete;
  ~OrtHandle() { reset(); }

  T* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // For a creating call's out-parameter; the owner must be empty.
  T** out() {
    assert(handle_ == nullptr);
    return &handle_;
  }

  // Hands back the pointer without releasing it; the caller then owns it.
  T* release() { return std::exchange(handle_, nullptr); }

  void reset(T* handle = nullptr) {
    // The table is looked up at release time, and a non-null handle can only have come from a
    // loaded runtime.
    if (handle_ != nullptr) (ort_api().*Release)(handle_);
    handle_ = handle;
  }

 private:
  T* handle_ = nullptr;
};

using SessionHandle = OrtHandle<OrtSession, &OrtApiTable::ReleaseSession>;
using SessionOptionsHandle = OrtHandle<OrtSessionOptions, &OrtApiTable::ReleaseSessionOptions>;
using ValueHandle = OrtHandle<OrtValue, &OrtApiTable::ReleaseValue>;
using MemoryInfoHandle = OrtHandle<OrtMemoryInfo, &OrtApiTable::ReleaseMemoryInfo>;
using TensorInfoHandle =
    OrtHandle<OrtTensorTypeAndShapeInfo, &OrtApiTable::ReleaseTensorTypeAndShapeInfo>;

}  // namespace orvane::ort
