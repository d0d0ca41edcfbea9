#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The Unicode full lowercase mapping of UTF-8 text (root locale: SpecialCasing
// and Final_Sigma, no language rules). Invalid UTF-8 becomes U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace orvane
