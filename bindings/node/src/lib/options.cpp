#include "lib/options.h"

#include <string>

#include "napi/convert.h"
#include "napi/values.h"

namespace orvane::node {

namespace {

JsError options_field_context(JsError error, const char* record, const char* field) {
  error.reason += std::string(" on ") + record + "." + field;
  return error;
}

// Reads one field into `slot`: absent when undefined, else converted.
template <typename T, typename Convert>
napi::JsResult<void> read_field(napi_env env, napi_value object, const char* record,
                                const char* field, std::optional<T>& slot, Convert convert) {
  auto property = napi::read_property(env, object, field);
  if (!property) return std::unexpected(options_field_context(property.error(), record, field));
  if (!property->defined) return {};
  auto converted = convert(env, property->value);
  if (!converted) return std::unexpected(options_field_context(converted.error(), record, field));
  slot = std::move(*converted);
  return {};
}

// Absent for undefined and null; any other value has its fields read.
napi::JsResult<bool> options_present(napi_env env, napi_value value, const char* record) {
  auto type = napi::type_of(env, value);
  if (!type) {
    return std::unexpected(JsError::make(
        type.error().status, std::string("Failed to convert napi value into optional ") + record));
  }
  return *type != napi_undefined && *type != napi_null;
}

}  // namespace

napi::JsResult<std::optional<orvane::OrvaneOptions>> OrvaneOptions::from_js(napi_env env,
                                                                            napi_value value) {
  constexpr const char* kRecord = "OrvaneOptions";
  auto present = options_present(env, value, kRecord);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  orvane::OrvaneOptions options;
  napi::JsResult<void> read;
  read = read_field(env, value, kRecord, "sampleRate", options.sample_rate, napi::u32_from_js);
  if (read) read = read_field(env, value, kRecord, "channels", options.channels, napi::u32_from_js);
  if (read) {
    read = read_field(env, value, kRecord, "framesPerBuffer", options.frames_per_buffer,
                      napi::u32_from_js);
  }
  if (read) read = read_field(env, value, kRecord, "format", options.format, napi::string_from_js);
  if (read) {
    read = read_field(env, value, kRecord, "device", options.device, napi::json_value_from_js);
  }
  if (read)
    read = read_field(env, value, kRecord, "vadMode", options.vad_mode, napi::string_from_js);
  if (read) {
    read = read_field(env, value, kRecord, "modelPath", options.model_path, napi::string_from_js);
  }
  if (read) {
    read = read_field(env, value, kRecord, "ortLibraryPath", options.ort_library_path,
                      napi::string_from_js);
  }
  if (!read) return std::unexpected(read.error());
  return options;
}

napi::JsResult<std::optional<orvane::OrvaneOutputOptions>> OrvaneOutputOptions::from_js(
    napi_env env, napi_value value) {
  constexpr const char* kRecord = "OrvaneOutputOptions";
  auto present = options_present(env, value, kRecord);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  orvane::OrvaneOutputOptions options;
  napi::JsResult<void> read;
  read = read_field(env, value, kRecord, "sampleRate", options.sample_rate, napi::u32_from_js);
  if (read) read = read_field(env, value, kRecord, "channels", options.channels, napi::u32_from_js);
  if (read) read = read_field(env, value, kRecord, "format", options.format, napi::string_from_js);
  if (read) {
    read = read_field(env, value, kRecord, "device", options.device, napi::json_value_from_js);
  }
  if (!read) return std::unexpected(read.error());
  return options;
}

}  // namespace orvane::node
