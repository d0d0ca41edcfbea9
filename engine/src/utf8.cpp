/*
 * Repairs UTF-8 and converts UTF-16 to UTF-8 without any library. lossy_utf8 walks the bytes with
 * scan, copying each complete character and replacing each invalid subpart with one replacement
 * character. utf8_from_utf16 pairs surrogates and feeds the resulting code points to
 * append_code_point.
 */
#include "utf8.h"

#include <cstdint>

namespace orvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Encodes by range: one byte below 0x80, two below 0x800, three below 0x10000, four above. For
// example, U+00E9 gives C3 A9.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed prefix of the sequence starting at `lead`
// (Unicode's "maximal subpart"), and whether it is a complete character.
struct Subpart {
  std::size_t length;
  bool complete;
};

Subpart scan(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  // E0 and F0 raise the floor, and ED and F4 lower the ceiling, which rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can start no character, so they are replaced one
    // byte at a time.
    return {1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    const std::size_t i = at + length;
    // A sequence cut off by the end of the text or by a bad byte yields its valid prefix as one
    // unit. For example, E2 82 41 gives length 2, so one replacement is appended and scanning
    // resumes at 41.
    if (i >= bytes.size()) return {length, false};
    const std::uint8_t b = byte(i);
    const bool ok = k == 0 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return {length, false};
    ++length;
  }
  return {length, true};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Subpart part = scan(bytes, at);
    if (part.complete) {
      out.append(bytes.substr(at, part.length));
    } else {
      out.append(kReplacement);
    }
    at += part.length;
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t cp =
          0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      append_code_point(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_code_point(out, unit);
    }
  }
  return out;
}

}  // namespace orvane
