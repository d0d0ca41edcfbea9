/*
 * Reads the options object of each JavaScript class into the engine's options record of that
 * class. Each record has a constant table of fields, and each field pairs a property name with a
 * converter that writes one member of the record. read_record walks the table in order and skips
 * properties that are not defined, so those members keep their default values. It stops at the
 * first field that fails, and it appends " on Record.field" to that error's reason. Passing
 * undefined or null for the whole object gives no options at all, which is different from an empty
 * record.
 */
#include "lib/options.h"

#include <span>
#include <string>

#include "napi/convert.h"
#include "napi/values.h"

namespace orvane::node {

namespace {

// For example, the reason "X" becomes "X on OrvaneOptions.sampleRate".
JsError options_field_context(JsError error, const char* record, const char* field) {
  error.reason += std::string(" on ") + record + "." + field;
  return error;
}

// One field of a record: its JavaScript name and how it is read into its slot.
template <typename Record>
struct Field {
  const char* name;
  // Writes the converted value into the record, or returns the converter's error.
  napi::JsResult<void> (*read)(napi_env env, napi_value value, Record& record);
};

// Converts a defined property's value into `Slot` of the record.
template <auto Slot, auto Convert, typename Record>
napi::JsResult<void> convert_into(napi_env env, napi_value value, Record& record) {
  // The slot is assigned only after a successful conversion, so a failed field leaves its member
  // unchanged.
  auto converted = Convert(env, value);
  if (!converted) return std::unexpected(std::move(converted.error()));
  record.*Slot = std::move(*converted);
  return {};
}

// Declared only, never defined. It is used inside decltype to recover the record type from a
// pointer to member.
template <typename Record, typename T>
Record member_record(T Record::*);

// Deduces the record from the slot, so each table entry names only the slot, the converter and the
// property name.
template <auto Slot, auto Convert>
constexpr auto field(const char* name) {
  using Record = decltype(member_record(Slot));
  return Field<Record>{name, convert_into<Slot, Convert, Record>};
}

using CaptureOptions = orvane::OrvaneOptions;
using PlaybackOptions = orvane::OrvaneOutputOptions;

// Fields in the order they are read.
constexpr Field<CaptureOptions> kCaptureFields[] = {
    field<&CaptureOptions::sample_rate, napi::u32_from_js>("sampleRate"),
    field<&CaptureOptions::channels, napi::u32_from_js>("channels"),
    field<&CaptureOptions::frames_per_buffer, napi::u32_from_js>("framesPerBuffer"),
    field<&CaptureOptions::format, napi::string_from_js>("format"),
    field<&CaptureOptions::device, napi::json_value_from_js>("device"),
    field<&CaptureOptions::vad_mode, napi::string_from_js>("vadMode"),
    field<&CaptureOptions::model_path, napi::string_from_js>("modelPath"),
    field<&CaptureOptions::ort_library_path, napi::string_from_js>("ortLibraryPath"),
};

// Playback reads only these four fields; it has no framesPerBuffer and no VAD or model fields.
constexpr Field<PlaybackOptions> kPlaybackFields[] = {
    field<&PlaybackOptions::sample_rate, napi::u32_from_js>("sampleRate"),
    field<&PlaybackOptions::channels, napi::u32_from_js>("channels"),
    field<&PlaybackOptions::format, napi::string_from_js>("format"),
    field<&PlaybackOptions::device, napi::json_value_from_js>("device"),
};

// Absent options for undefined and null; any other value has its fields
// read, each absent when undefined, until the first that fails.
template <typename Record>
napi::JsResult<std::optional<Record>> read_record(napi_env env, napi_value value,
                                                  const char* record_name,
                                                  std::span<const Field<Record>> fields) {
  auto type = napi::type_of(env, value);
  // A failure to read the type keeps the host's status but replaces the reason with one that names
  // the record.
  if (!type) {
    return std::unexpected(
        JsError::make(type.error().status,
                      std::string("Failed to convert napi value into optional ") + record_name));
  }
  // Either of these gives empty options, not an error.
  if (*type == napi_undefined || *type == napi_null) return std::nullopt;
  // Members whose fields are skipped keep the record's default values.
  Record record;
  for (const Field<Record>& field : fields) {
    auto property = napi::read_property(env, value, field.name);
    if (!property) {
      return std::unexpected(options_field_context(property.error(), record_name, field.name));
    }
    // A property that is not defined is skipped rather than converted.
    if (!property->defined) continue;
    if (auto read = field.read(env, property->value, record); !read) {
      return std::unexpected(options_field_context(read.error(), record_name, field.name));
    }
  }
  return record;
}

}  // namespace

// Returns empty options for undefined or null, or an error that names the first field that failed.
napi::JsResult<std::optional<orvane::OrvaneOptions>> OrvaneOptions::from_js(napi_env env,
                                                                            napi_value value) {
  return read_record<CaptureOptions>(env, value, "OrvaneOptions", kCaptureFields);
}

napi::JsResult<std::optional<orvane::OrvaneOutputOptions>> OrvaneOutputOptions::from_js(
    napi_env env, napi_value value) {
  return read_record<PlaybackOptions>(env, value, "OrvaneOutputOptions", kPlaybackFields);
}

}  // namespace orvane::node
