/*
 * Turns the optional `device` option into a DeviceSelector: absent or null selects the default
 * device, a whole number of zero or more selects an index, a string selects a name fragment, and
 * an object selects its string `id`. Every other shape is an InvalidArg error.
 */
#include "device/device_selector.h"

namespace orvane {

namespace {

JsError invalid(const char* reason) { return JsError::make(Status::InvalidArg, reason); }

constexpr const char* kWrongKind =
    "device must be a number (index), string (name), or object with 'id' property";

}  // namespace

std::expected<DeviceSelector, JsError> parse_device_option(const std::optional<JsonValue>& device) {
  // An absent field and an explicit null both lead to the default device.
  if (!device || device->is_null()) return DeviceSelector{DeviceSelector::Default{}};
  const JsonValue& value = *device;
  if (value.is_number_unsigned()) {
    return DeviceSelector{DeviceSelector::Index{value.get<std::uint64_t>()}};
  }
  if (value.is_number_integer()) {
    // Signed storage: the options reader uses it only for negative numbers.
    const std::int64_t number = value.get<std::int64_t>();
    if (number >= 0) return DeviceSelector{DeviceSelector::Index{std::uint64_t(number)}};
    return std::unexpected(invalid("device index must be a non-negative integer"));
  }
  // A float is refused without looking at its value, so a stored 1.0 fails just as -1 does.
  if (value.is_number_float()) {
    return std::unexpected(invalid("device index must be a non-negative integer"));
  }
  if (value.is_string()) return DeviceSelector{DeviceSelector::Name{value.get<std::string>()}};
  if (value.is_object()) {
    // Only `id` is read; any other properties of the object are ignored.
    const auto id = value.find("id");
    if (id == value.end()) {
      return std::unexpected(invalid("device object must have an 'id' string property"));
    }
    if (!id->is_string()) return std::unexpected(invalid("device.id must be a string"));
    return DeviceSelector{DeviceSelector::Id{id->get<std::string>()}};
  }
  return std::unexpected(invalid(kWrongKind));
}

}  // namespace orvane
