// The error record that the binding hands to JavaScript. The engine builds it
// for malformed options and from EngineError; the binding adds the case of a
// caught JavaScript value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Node-API statuses in Node-API order; anything above 22 maps to Unknown.
enum class Status : std::uint32_t {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  Unknown = 1024,
};

Status status_from_code(std::uint32_t code);
std::string_view status_name(Status status);

// A JavaScript value caught from the host (an exception). Defined by the
// binding; the engine only carries it.
struct CaughtJsValue;

struct JsError {
  Status status = Status::GenericFailure;
  std::string reason;
  std::optional<std::string> cause;
  // Set when the error is a value thrown by JavaScript: that value is what
  // JavaScript sees again.
  std::shared_ptr<const CaughtJsValue> caught;

  static JsError make(Status status, std::string reason) {
    return JsError{status, std::move(reason), std::nullopt, nullptr};
  }
};

}  // namespace orvane
