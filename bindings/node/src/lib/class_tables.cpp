// The two classes and their member tables, entered into the registry by four
// static initialisers that run, in this order, when the image loads.
#include <vector>

#include "lib/members.h"
#include "napi/registry.h"

namespace orvane::node {

namespace {

using napi::MemberRecord;

MemberRecord constructor(napi_callback callback) {
  return MemberRecord{.name = "constructor", .method = callback, .is_constructor = true};
}
MemberRecord method(const char* name, napi_callback callback) {
  return MemberRecord{.name = name, .method = callback};
}
MemberRecord static_method(const char* name, napi_callback callback) {
  return MemberRecord{.name = name, .method = callback, .attributes = napi::kStaticAttributes};
}
MemberRecord getter(const char* name, napi_callback callback) {
  return MemberRecord{.name = name, .getter = callback};
}

bool register_bridge_class() {
  napi::register_class(kCaptureClass, kBridgeName, {});
  return true;
}

bool register_output_bridge_class() {
  napi::register_class(kPlaybackClass, kOutputBridgeName, {});
  return true;
}

bool register_bridge_methods() {
  napi::register_class(kCaptureClass, kBridgeName,
                       {
                           constructor(bridge_constructor),
                           static_method("devices", bridge_devices),
                           getter("isOpen", bridge_is_open),
                           static_method("openAsync", bridge_open_async),
                           method("start", bridge_start),
                           method("stop", bridge_stop),
                           getter("vadProbability", bridge_vad_probability),
                           static_method("version", version),
                       });
  return true;
}

bool register_output_bridge_methods() {
  napi::register_class(kPlaybackClass, kOutputBridgeName,
                       {
                           constructor(output_constructor),
                           static_method("devices", output_devices),
                           method("drain", output_drain),
                           method("drainAsync", output_drain_async),
                           getter("isPlaying", output_is_playing),
                           static_method("openAsync", output_open_async),
                           method("stop", output_stop),
                           static_method("version", version),
                           method("write", output_write),
                           method("writeAsync", output_write_async),
                       });
  return true;
}

[[maybe_unused]] const bool g_bridge_class = register_bridge_class();
[[maybe_unused]] const bool g_output_bridge_class = register_output_bridge_class();
[[maybe_unused]] const bool g_bridge_methods = register_bridge_methods();
[[maybe_unused]] const bool g_output_bridge_methods = register_output_bridge_methods();

}  // namespace

const napi::NativeClass kCaptureClass{kBridgeName, {0x6f7276616e650001ULL, 0x6361707475726521ULL}};
const napi::NativeClass kPlaybackClass{kOutputBridgeName,
                                       {0x6f7276616e650002ULL, 0x706c61796261636bULL}};

}  // namespace orvane::node
