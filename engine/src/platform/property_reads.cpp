/*
 * Reads audio object properties through CoreAudio: a variable-size one by asking its size, then
 * reading into storage rounded up to whole max_align_t units, and a string one into a CfString
 * owner.
 */
#include "platform/property_reads.h"

#include <algorithm>

namespace orvane {

std::expected<PropertyBytes, OSStatus> read_property_bytes(
    CoreAudio& system, AudioObjectID object, const AudioObjectPropertyAddress& address) {
  PropertyBytes bytes;
  std::uint32_t size = 0;
  if (OSStatus status = system.AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size);
      status != 0) {
    return std::unexpected(status);
  }
  // Never empty, so the data read always gets a real address.
  bytes.storage.resize(
      std::max<std::size_t>(1, (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)));
  // With a 16-byte max_align_t, 20 bytes round to 2 units (32 bytes) and 0 to 1 unit; size still
  // holds the asked count, not the room.
  if (OSStatus status = system.AudioObjectGetPropertyData(object, &address, 0, nullptr, &size,
                                                          bytes.storage.data());
      status != 0) {
    return std::unexpected(status);
  }
  const std::uint32_t room =
      static_cast<std::uint32_t>(bytes.storage.size() * sizeof(std::max_align_t));
  // Clamped so count<T>() never counts past the storage.
  bytes.size = std::min(size, room);
  return bytes;
}

std::expected<CfString, OSStatus> read_string_property(CoreAudio& system, AudioObjectID object,
                                                       const AudioObjectPropertyAddress& address) {
  CFStringRef string = nullptr;
  std::uint32_t size = sizeof string;
  const OSStatus status =
      system.AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &string);
  CfString owner(system, string);  // released on every path
  if (status != 0) return std::unexpected(status);
  // A reply shorter than one pointer fails like a null string.
  if (size < sizeof string || owner.get() == nullptr) {
    return std::unexpected(kAudioHardwareUnspecifiedError);
  }
  return owner;
}

}  // namespace orvane
