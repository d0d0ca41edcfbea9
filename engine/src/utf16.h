#pragma once

#include <string>
#include <string_view>

namespace orvane {

// UTF-8 to UTF-16; every invalid sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace orvane
