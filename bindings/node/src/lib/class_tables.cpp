// The two classes and their member tables, entered into the registry by four
// static initialisers that run, in this order, when the image loads.
#include <vector>

#include "lib/capture_class.h"
#include "lib/members.h"
#include "lib/playback_class.h"
#include "napi/member.h"
#include "napi/registry.h"

namespace orvane::node {

namespace {

using napi::MemberRecord;

// Each helper fills only the fields that its kind of member uses; every other MemberRecord field
// keeps its default.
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

// Enters the class under its key with an empty member table. register_capture_members later calls
// register_class again with the same key and name and the full table.
bool register_capture_class() {
  napi::register_class(kCaptureClass, kCaptureClassName, {});
  return true;
}

bool register_playback_class() {
  napi::register_class(kPlaybackClass, kPlaybackClassName, {});
  return true;
}

using napi::instance_member;
using napi::instance_promise_member;
using napi::static_member;
using napi::static_promise_member;

// Static members read their own call. Instance members receive the typed CaptureObject, and the
// two getters run on every property access. After the constructor, the entries are in name order.
bool register_capture_members() {
  napi::register_class(kCaptureClass, kCaptureClassName,
                       {
                           constructor(capture_constructor),
                           static_method("devices", static_member<capture_devices>),
                           getter("isOpen", instance_member<capture_is_open>),
                           static_method("openAsync", static_promise_member<capture_open_async>),
                           method("start", instance_member<capture_start>),
                           method("stop", instance_member<capture_stop>),
                           getter("vadProbability", instance_member<capture_vad_probability>),
                           static_method("version", static_member<version>),
                       });
  return true;
}

// Every playback instance member goes through weighed<>, and no capture member does. The *Async
// methods and openAsync use the promise wrappers.
bool register_playback_members() {
  napi::register_class(
      kPlaybackClass, kPlaybackClassName,
      {
          constructor(playback_constructor),
          static_method("devices", static_member<playback_devices>),
          method("drain", instance_member<weighed<playback_drain>>),
          method("drainAsync", instance_promise_member<weighed<playback_drain_async>>),
          getter("isPlaying", instance_member<weighed<playback_is_playing>>),
          static_method("openAsync", static_promise_member<playback_open_async>),
          method("stop", instance_member<weighed<playback_stop>>),
          static_method("version", static_member<version>),
          method("write", instance_member<weighed<playback_write>>),
          method("writeAsync", instance_promise_member<weighed<playback_write_async>>),
      });
  return true;
}

// Namespace-scope initialisers in one translation unit run in the order they are defined. So both
// classes are entered with empty tables before either member table is. The bools exist only to
// make these calls run.
[[maybe_unused]] const bool g_capture_class = register_capture_class();
[[maybe_unused]] const bool g_playback_class = register_playback_class();
[[maybe_unused]] const bool g_capture_members = register_capture_members();
[[maybe_unused]] const bool g_playback_members = register_playback_members();

}  // namespace

// The registry key of the capture class: its JavaScript name and a pair of 64-bit words that serve
// as its object tag. The playback class uses a different pair.
const napi::NativeClass kCaptureClass{kCaptureClassName,
                                      {0x6f7276616e650001ULL, 0x6361707475726521ULL}};
const napi::NativeClass kPlaybackClass{kPlaybackClassName,
                                       {0x6f7276616e650002ULL, 0x706c61796261636bULL}};

}  // namespace orvane::node
