// Native objects attached to JavaScript objects, with a class check on the
// way back and a per-thread table of the objects this thread has wrapped.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>

#include "napi/errors.h"

namespace orvane::napi {

// Identifies a native class; one constant per class.
struct NativeClass {
  const char* name;   // the bare JavaScript class name
  napi_type_tag tag;  // marks the JavaScript objects that carry this class
};

// Base of every wrapped native object, so that unwrap can tell the classes
// apart. `native_bytes` is memory the object holds outside the JavaScript
// heap that the collector should weigh while the object is wrapped; an
// object whose holdings change says so with reweigh().
class Wrapped {
 public:
  explicit Wrapped(const NativeClass& native_class, std::int64_t native_bytes = 0)
      : native_class_(&native_class), native_bytes_(native_bytes) {}
  virtual ~Wrapped() = default;
  Wrapped(const Wrapped&) = delete;
  Wrapped& operator=(const Wrapped&) = delete;

  const NativeClass& native_class() const { return *native_class_; }
  std::int64_t native_bytes() const { return native_bytes_; }

  // JavaScript thread, while the wrap holds the object (as it does for every
  // object a member works on): reports the change to `native_bytes`.
  void reweigh(napi_env env, std::int64_t native_bytes);

 private:
  const NativeClass* native_class_;
  std::int64_t native_bytes_;
};

// Attaches `object` to `js_object`; its finalizer destroys the object,
// forgets it in this thread's table, deletes the wrap's reference and gives
// back the native bytes reported to the host once it owned the object. On
// success the object is tracked. `failure_reason` is the reason of the
// JsError when the host refuses the wrap.
JsResult<void> wrap_native(napi_env env, napi_value js_object, std::unique_ptr<Wrapped> object,
                           const std::string& failure_reason);

// The native object of `js_object` if it is one of `native_class`. An object
// that wraps nothing keeps the host's status; one of another class gets
// InvalidArg.
JsResult<Wrapped*> unwrap_native(napi_env env, napi_value js_object,
                                 const NativeClass& native_class);

template <typename T>
JsResult<T*> unwrap(napi_env env, napi_value js_object) {
  auto object = unwrap_native(env, js_object, T::kNativeClass);
  if (!object) return std::unexpected(object.error());
  return static_cast<T*>(*object);
}

// The per-thread table of wrapped objects: native object -> wrap reference.
void track_wrapped_object(Wrapped* object, napi_ref reference);
void forget_wrapped_object(Wrapped* object);

}  // namespace orvane::napi
