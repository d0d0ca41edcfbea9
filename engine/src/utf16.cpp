/*
 * Converts with ICU in two passes: the first measures the UTF-16 length, and the second fills a
 * string of exactly that size.
 */
#include "utf16.h"

#include <unicode/ustring.h>

namespace orvane {

std::u16string utf16_from_utf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto size = static_cast<int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), size, 0xFFFD, nullptr, &status);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  // The measuring pass leaves an overflow status, and the second call would return at once without
  // resetting it.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), length, nullptr, text.data(), size, 0xFFFD, nullptr, &status);
  return units;
}

}  // namespace orvane
