// The `device` option: what it asks for, and how it is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "js_error.h"
#include "json_value.h"

namespace orvane {

struct DeviceSelector {
  // The system default device of the direction.
  struct Default {
    bool operator==(const Default&) const = default;
  };
  // A position in the direction's device list, from 0.
  struct Index {
    std::uint64_t position;
    bool operator==(const Index&) const = default;
  };
  // A fragment of a device name, matched without regard to case.
  struct Name {
    std::string fragment;
    bool operator==(const Name&) const = default;
  };
  // An exact device id, "<host>:" + UID, as devices() lists it.
  struct Id {
    std::string id;
    bool operator==(const Id&) const = default;
  };

  std::variant<Default, Index, Name, Id> value;

  bool operator==(const DeviceSelector&) const = default;
};

// Reads the options' `device` field (none: the field was undefined). Errors
// are JsError with status InvalidArg and one of four fixed reasons. The value
// is only read; texts in the result are copies.
std::expected<DeviceSelector, JsError> parse_device_option(const std::optional<JsonValue>& device);

}  // namespace orvane
