/*
 * Copies a model property value into a caller's buffer: strings as a new OpaqueCFString pointer,
 * byte values whole, lists cut to whole items.
 */
#include "platform/model/property_value.h"

namespace orvane {

OSStatus deliver_property(const PropertyValue& value, std::uint32_t* io_size, void* out_data) {
  if (io_size == nullptr || out_data == nullptr) return kAudio_ParamError;
  if (value.string) {
    if (*io_size < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
    const CFStringRef string = new OpaqueCFString{*value.string};
    std::memcpy(out_data, &string, sizeof string);
    *io_size = sizeof string;
    return kAudioHardwareNoError;
  }
  std::size_t count = value.bytes.size();
  if (value.list_item > 0) {
    // E.g. 8-byte items, a room of 20 and 32 bytes: 20/8*8 gives 16; a room under one item copies
    // nothing yet succeeds.
    count = std::min<std::size_t>(count, *io_size / value.list_item * value.list_item);
  } else if (*io_size < count) {
    return kAudioHardwareBadPropertySizeError;
  }
  if (count > 0) std::memcpy(out_data, value.bytes.data(), count);
  *io_size = static_cast<std::uint32_t>(count);
  return kAudioHardwareNoError;
}

}  // namespace orvane
