// version(): the module's version and the audio layer in use. Shared by both
// classes; ignores its arguments and `this`.
#include <string>

#include "lib/members.h"
#include "napi/values.h"
#include "platform/audio_backend.h"

namespace orvane::node {

namespace {

constexpr const char* kModuleVersion = "4.3.0";

struct VersionInfo {
  std::string orvane;
  std::string audio_backend;
};

}  // namespace

napi::JsResult<napi_value> version(napi_env env, napi_callback_info /*info*/) {
  const VersionInfo info{kModuleVersion, audio_backend_text()};
  auto orvane = napi::create_string(env, info.orvane);
  if (!orvane) return orvane;
  auto audio_backend = napi::create_string(env, info.audio_backend);
  if (!audio_backend) return audio_backend;
  auto object = napi::create_object(env);
  if (!object) return object;
  auto defined = napi::define_data_properties(
      env, *object, {{"orvane", *orvane}, {"audioBackend", *audio_backend}});
  if (!defined) return std::unexpected(defined.error());
  return *object;
}

}  // namespace orvane::node
