/*
 * Maps Node-API status codes to the Status enum and to their names through one table indexed by
 * code; codes past the table's end become Unknown.
 */
#include "js_error.h"

#include <array>

namespace orvane {

namespace {
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
}  // namespace

// Codes 0 to 22 cast directly, so 9 gives GenericFailure; 23 or more gives Unknown.
Status status_from_code(std::uint32_t code) {
  return code < kStatusNames.size() ? static_cast<Status>(code) : Status::Unknown;
}

std::string_view status_name(Status status) {
  const auto code = static_cast<std::uint32_t>(status);
  return code < kStatusNames.size() ? kStatusNames[code] : std::string_view("Unknown");
}

}  // namespace orvane
