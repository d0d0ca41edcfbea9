// Typed reads of audio object properties.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <vector>

#include "platform/cf_string.h"
#include "platform/core_audio.h"

namespace orvane {

constexpr AudioObjectPropertyAddress property_address(
    AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
  return {selector, scope, kAudioObjectPropertyElementMain};
}

// A fixed-size property: it must deliver all sizeof(T) bytes.
template <typename T>
std::expected<T, OSStatus> read_property(CoreAudio& system, AudioObjectID object,
                                         const AudioObjectPropertyAddress& address) {
  T value{};
  std::uint32_t size = sizeof(T);
  if (OSStatus status =
          system.AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
      status != 0) {
    return std::unexpected(status);
  }
  if (size < sizeof(T)) return std::unexpected(kAudioHardwareBadPropertySizeError);
  return value;
}

// The bytes of a variable-size property, read as its size and then its data;
// the data read is made even for size 0. Storage is aligned for any record.
struct PropertyBytes {
  std::vector<std::max_align_t> storage;
  std::uint32_t size = 0;

  const void* data() const { return storage.data(); }
  template <typename T>
  std::size_t count() const {
    return size / sizeof(T);
  }
  template <typename T>
  const T* as() const {
    return reinterpret_cast<const T*>(storage.data());
  }
};

std::expected<PropertyBytes, OSStatus> read_property_bytes(
    CoreAudio& system, AudioObjectID object, const AudioObjectPropertyAddress& address);

// A CFString property; a null string counts as a failure.
std::expected<CfString, OSStatus> read_string_property(CoreAudio& system, AudioObjectID object,
                                                       const AudioObjectPropertyAddress& address);

}  // namespace orvane
