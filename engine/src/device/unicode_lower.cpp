/*
 * Lowercases UTF-8 text through ICU in UTF-16, and returns the input unchanged when the conversion
 * reports failure.
 */
#include "device/unicode_lower.h"

#include <unicode/ustring.h>

#include "utf16.h"
#include "utf8.h"

namespace orvane {

std::string unicode_lower(std::string_view text) {
  const std::u16string units = utf16_from_utf8(text);
  const auto size = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  // A null, zero-length destination makes ICU report the length it needs, so the status is reset
  // before the real call.
  const int32_t length = u_strToLower(nullptr, 0, units.data(), size, "", &status);
  std::u16string lower(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), length, units.data(), size, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  return utf8_from_utf16(lower);
}

}  // namespace orvane
