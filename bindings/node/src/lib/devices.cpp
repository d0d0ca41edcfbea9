// devices() of both classes: the engine's device list of the direction as
// fresh plain objects. Arguments and `this` are ignored.
#include <vector>

#include "device/listing.h"
#include "lib/members.h"
#include "napi/values.h"

namespace orvane::node {

namespace {

// Creates all six values before the object. The first failure returns its error, and the values
// made so far are left to the garbage collector. channels_key names the channel count for the
// direction, and the device index is narrowed to 32 bits.
napi::JsResult<napi_value> device_object(napi_env env, const DeviceInfo& info,
                                         const char* channels_key) {
  auto index = napi::create_uint32(env, static_cast<std::uint32_t>(info.index));
  if (!index) return index;
  auto name = napi::create_string(env, info.name);
  if (!name) return name;
  auto id = napi::create_string(env, info.id);
  if (!id) return id;
  auto channels = napi::create_uint32(env, info.max_channels);
  if (!channels) return channels;
  auto rate = napi::create_uint32(env, info.default_sample_rate);
  if (!rate) return rate;
  auto is_default = napi::get_boolean(env, info.is_default);
  if (!is_default) return is_default;
  auto object = napi::create_object(env);
  if (!object) return object;
  auto defined = napi::define_data_properties(env, *object,
                                              {{"index", *index},
                                               {"name", *name},
                                               {"id", *id},
                                               {channels_key, *channels},
                                               {"defaultSampleRate", *rate},
                                               {"isDefault", *is_default}});
  if (!defined) return std::unexpected(defined.error());
  return *object;
}

// The default device's uid is read before enumerating and is handed to build_device_infos together
// with the list. An enumeration error is converted into a JavaScript error. The array is sized up
// front to the number of devices and filled by index. Any failure returns the error rather than a
// partial array. With no devices the result is an empty array.
napi::JsResult<napi_value> device_list(napi_env env, Direction direction,
                                       const char* channels_key) {
  std::optional<std::string> default_uid = default_device_uid(direction);
  auto devices = enumerate_devices(direction);
  if (!devices) return std::unexpected(engine_error_to_js(std::move(devices.error())));
  const std::vector<DeviceInfo> infos =
      build_device_infos(std::move(*devices), std::move(default_uid));
  auto array = napi::create_array(env, infos.size());
  if (!array) return array;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    auto object = device_object(env, infos[i], channels_key);
    if (!object) return object;
    auto set = napi::set_element(env, *array, static_cast<std::uint32_t>(i), *object);
    if (!set) return std::unexpected(set.error());
  }
  return *array;
}

}  // namespace

// Input devices report their channel count as maxInputChannels.
napi::JsResult<napi_value> capture_devices(napi_env env, napi_callback_info /*info*/) {
  return device_list(env, Direction::Input, "maxInputChannels");
}

// Output devices report their channel count as maxOutputChannels.
napi::JsResult<napi_value> playback_devices(napi_env env, napi_callback_info /*info*/) {
  return device_list(env, Direction::Output, "maxOutputChannels");
}

}  // namespace orvane::node
