/*
 * Turns platform statuses into text. platform_status_text sorts a status into one of two stream
 * error texts by whether it says the configuration is unsupported. describe_status names known
 * statuses with their code, and backend_specific_text prefixes a description.
 */
#include "platform/stream_errors.h"

#include <array>
#include <cctype>

namespace orvane {

namespace {

struct KnownStatus {
  OSStatus status;
  const char* name;
};

// Packs a four-character literal through four_cc; the array has size 5 to take the terminator.
constexpr OSStatus fcc(const char (&code)[5]) { return static_cast<OSStatus>(four_cc(code)); }

// Statuses that say the device cannot run this stream configuration.
constexpr std::array kConfigurationStatuses{
    fcc("what"),
    fcc("who?"),
    fcc("!siz"),
    fcc("!buf"),
    fcc("!stt"),
    fcc("bada"),
    fcc("nope"),
    fcc("!dat"),
    fcc("fmt?"),
    fcc("!fmt"),
    fcc("!spc"),
    fcc("prop"),
    kAudioUnitErr_FormatNotSupported,
};

// The lookup returns the first match. A status listed here but not among the configuration
// statuses, such as the hardware-not-running one, still maps to the device-not-available text in
// platform_status_text.
constexpr std::array<KnownStatus, 26> kKnownStatuses{{
    {fcc("what"), "unspecified hardware error"},
    {fcc("who?"), "unknown property"},
    {fcc("!siz"), "bad property size"},
    {fcc("!buf"), "buffer too small"},
    {fcc("!stt"), "invalid state"},
    {fcc("bada"), "bad argument"},
    {fcc("nope"), "illegal operation"},
    {fcc("!dat"), "unsupported data format"},
    {fcc("fmt?"), "unsupported audio format"},
    {fcc("!fmt"), "unknown audio format"},
    {fcc("!spc"), "bad format specifier"},
    {fcc("prop"), "unsupported format property"},
    {fcc("stop"), "hardware not running"},
    {fcc("!obj"), "bad audio object"},
    {fcc("!dev"), "bad device"},
    {fcc("unop"), "unsupported operation"},
    {kAudio_ParamError, "bad parameter"},
    {kAudioUnitErr_InvalidProperty, "invalid audio unit property"},
    {kAudioUnitErr_InvalidParameter, "invalid audio unit parameter"},
    {kAudioUnitErr_InvalidElement, "invalid audio unit element"},
    {kAudioUnitErr_NoConnection, "no connection"},
    {kAudioUnitErr_FormatNotSupported, "format not supported"},
    {kAudioUnitErr_Uninitialized, "audio unit not initialized"},
    {kAudioUnitErr_InvalidScope, "invalid audio unit scope"},
    {kAudioUnitErr_CannotDoInCurrentContext, "cannot do in current context"},
    {kAudioUnitErr_TooManyFramesToProcess, "too many frames to process"},
}};

// 'abcd' for a status that spells four printable characters, else the number.
std::string status_code(OSStatus status) {
  // Reads the bytes from most to least significant, and the first unprintable one falls back to
  // decimal: -50, whose top byte is 0xFF, prints as -50.
  const auto value = static_cast<std::uint32_t>(status);
  std::string code = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(value >> shift);
    if (!std::isprint(c)) return std::to_string(status);
    code += static_cast<char>(c);
  }
  return code + "'";
}

}  // namespace

std::string backend_specific_text(std::string_view description) {
  return "A backend-specific error has occurred: " + std::string(description);
}

std::string platform_status_text(OSStatus status) {
  // Any status outside the configuration list, zero included, yields the device-not-available
  // text.
  for (OSStatus s : kConfigurationStatuses) {
    if (s == status) return std::string(kConfigurationNotSupportedText);
  }
  return std::string(kDeviceNotAvailableText);
}

std::string describe_status(OSStatus status) {
  for (const KnownStatus& known : kKnownStatuses) {
    // A known status prints as its name followed by its code in parentheses; an unknown one gives
    // its decimal number alone.
    if (known.status == status) return std::string(known.name) + " (" + status_code(status) + ")";
  }
  return "the audio platform reported status " + std::to_string(status);
}

}  // namespace orvane
