/*
 * Converts an owned CFString to UTF-8 by copying its UTF-16 units through the CoreAudio seam; a
 * null or empty string gives "".
 */
#include "platform/cf_string.h"

#include "utf8.h"

namespace orvane {

std::string CfString::to_utf8() const {
  if (string_ == nullptr) return {};
  const CFIndex length = system_->CFStringGetLength(string_);
  if (length <= 0) return {};
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  system_->CFStringGetCharacters(string_, CFRange{0, length}, units.data());
  return utf8_from_utf16(units);
}

}  // namespace orvane
