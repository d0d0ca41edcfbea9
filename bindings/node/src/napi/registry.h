// The process-wide class registry, filled by static initialisers at image
// load, and the per-thread state that module registration installs.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "napi/wrap.h"

namespace orvane::napi {

inline constexpr std::uint32_t kInstanceAttributes =
    napi_writable | napi_enumerable | napi_configurable;         // 7
inline constexpr std::uint32_t kStaticAttributes = napi_static;  // 1024

struct MemberRecord {
  const char* name = nullptr;
  napi_callback getter = nullptr;
  napi_callback method = nullptr;
  napi_callback setter = nullptr;  // no member has one
  napi_value value = nullptr;      // never set
  std::uint32_t attributes = kInstanceAttributes;
  bool is_constructor = false;
};

// Enters the class's name and appends its members under its key.
void register_class(const NativeClass& key, const char* js_name, std::vector<MemberRecord> members);

// Defines every registered class on `exports`, once per environment.
napi_value register_module(napi_env env, napi_value exports);

// The calling thread's constructor reference for a JavaScript class name.
std::optional<napi_ref> find_class_constructor(std::string_view js_name);

// Set only while native code creates an instance with napi_new_instance; the
// class constructors return at once while it is set.
bool constructing_from_native();

// Sets the flag for its lifetime; cleared however the creation ends.
class ConstructingFromNative {
 public:
  ConstructingFromNative();
  ~ConstructingFromNative();
  ConstructingFromNative(const ConstructingFromNative&) = delete;
  ConstructingFromNative& operator=(const ConstructingFromNative&) = delete;
};

}  // namespace orvane::napi
