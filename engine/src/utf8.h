// UTF-8 repair and UTF-16 conversion for texts that come from outside
// (paths, runtime messages, platform strings).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Every maximal invalid sequence becomes U+FFFD; valid text is unchanged.
std::string lossy_utf8(std::string_view bytes);

// An unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

}  // namespace orvane
