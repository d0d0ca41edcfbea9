// A property's value inside the audio model, before it is copied out
// to a caller: bytes, a list of equal items, or a string.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/core_audio_types.h"

namespace orvane {

struct PropertyValue {
  std::vector<unsigned char> bytes;
  std::size_t list_item = 0;             // > 0: as many whole items as fit are delivered
  std::optional<std::u16string> string;  // a CFString, created anew for each data read

  template <typename T>
  void set(const T& value) {
    bytes.resize(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
  }
  template <typename T>
  void set_list(const std::vector<T>& items) {
    bytes.resize(items.size() * sizeof(T));
    if (!items.empty()) std::memcpy(bytes.data(), items.data(), bytes.size());
    list_item = sizeof(T);
  }
  void set_string(std::u16string text) { string = std::move(text); }

  std::uint32_t size() const {
    return string ? std::uint32_t(sizeof(CFStringRef)) : std::uint32_t(bytes.size());
  }
};

// The model's CFString: owned by the caller that received it.
struct OpaqueCFString {
  std::u16string units;
};

// Copies `value` out to a caller's room of *io_size bytes and stores the bytes
// written there. Fixed values need the whole room; lists are cut to whole
// items; a string is handed over as a new CFString.
OSStatus deliver_property(const PropertyValue& value, std::uint32_t* io_size, void* out_data);

}  // namespace orvane
