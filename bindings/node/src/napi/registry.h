// The process-wide class registry, filled by static initialisers at image
// load, the per-thread state that module registration installs, and the
// instances that native code creates from it.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "napi/errors.h"
#include "napi/wrap.h"

namespace orvane::napi {

inline constexpr std::uint32_t kInstanceAttributes =
    napi_writable | napi_enumerable | napi_configurable;         // 7
inline constexpr std::uint32_t kStaticAttributes = napi_static;  // 1024

struct MemberRecord {
  const char* name = nullptr;
  napi_callback getter = nullptr;
  napi_callback method = nullptr;
  std::uint32_t attributes = kInstanceAttributes;
  bool is_constructor = false;
};

// Enters the class's name and appends its members under its key.
void register_class(const NativeClass& key, const char* js_name, std::vector<MemberRecord> members);

// Defines every registered class on `exports`, once per environment.
napi_value register_module(napi_env env, napi_value exports);

// Set only while new_native_instance creates an instance; the class
// constructors return at once while it is set.
bool constructing_from_native();

// A new instance of the object's class on this thread, made by the class's
// own constructor while it stands aside, carrying `object`. On failure the
// object is destroyed before the error is returned.
JsResult<napi_value> new_native_instance(napi_env env, std::unique_ptr<Wrapped> object);

}  // namespace orvane::napi
