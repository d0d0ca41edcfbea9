// EngineError: the one error type of the audio engine. Each variant carries
// what its message names and has exactly one message template and status.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "js_error.h"

namespace orvane {

// An error reported by the ONNX Runtime layer; the engine reads only its text.
struct OnnxRuntimeError {
  // Carried with the error, but no message template in error.cpp reads it.
  int code = 0;  // OrtErrorCode
  std::string message;

  const std::string& text() const { return message; }
};

// Holds exactly one alternative; callers test it with is or get_if and turn it into text and a
// status with message and status.
class EngineError {
 public:
  struct InvalidSampleRate {};
  struct InvalidChannels {};
  struct InvalidFramesPerBuffer {};
  struct MicrophoneNotFound {
    std::string query;
  };
  struct SpeakerNotFound {
    std::string query;
  };
  struct AmbiguousDevice {
    std::string query;
    std::string candidates;
  };
  struct DeviceIndexOutOfRange {};
  struct NoDefaultMicrophone {};
  struct NoDefaultSpeaker {};
  struct DeviceEnumerationFailed {
    std::string message;
  };
  struct StreamOpenFailed {
    std::string message;
  };
  struct StreamStartFailed {
    std::string message;
  };
  struct SpeakerStreamClosed {};
  struct UnsupportedVadSampleRate {};
  struct InvalidVadThreshold {};
  struct RuntimeInitFailed {
    OnnxRuntimeError error;
  };
  struct RuntimeLoadFailed {
    std::string path;
    OnnxRuntimeError error;
  };
  struct RuntimeLibraryPathInvalid {
    std::string path;
    // Not owned: it must point at text that outlives the error, such as kPathNotRegularFile.
    const char* reason;
  };
  struct SessionBuilderFailed {
    OnnxRuntimeError error;
  };
  struct SessionThreadsFailed {
    OnnxRuntimeError error;
  };
  struct ModelLoadFailed {
    std::string path;
    OnnxRuntimeError error;
  };
  struct InferenceFailed {
    OnnxRuntimeError error;
  };
  struct TensorCreateFailed {
    // Not owned, and read by the message as a C string, so it must stay valid and non-null for the
    // error's lifetime.
    const char* label;
    OnnxRuntimeError error;
  };
  struct TensorExtractFailed {
    const char* label;
    OnnxRuntimeError error;
  };
  struct RuntimeUsedAfterFork {
    std::uint32_t init_pid;
    std::uint32_t current_pid;
  };
  struct BackendError {
    // The same lifetime rule as the tensor labels.
    const char* backend;
    std::string message;
  };

  using Variant =
      std::variant<InvalidSampleRate, InvalidChannels, InvalidFramesPerBuffer, MicrophoneNotFound,
                   SpeakerNotFound, AmbiguousDevice, DeviceIndexOutOfRange, NoDefaultMicrophone,
                   NoDefaultSpeaker, DeviceEnumerationFailed, StreamOpenFailed, StreamStartFailed,
                   SpeakerStreamClosed, UnsupportedVadSampleRate, InvalidVadThreshold,
                   RuntimeInitFailed, RuntimeLoadFailed, RuntimeLibraryPathInvalid,
                   SessionBuilderFailed, SessionThreadsFailed, ModelLoadFailed, InferenceFailed,
                   TensorCreateFailed, TensorExtractFailed, RuntimeUsedAfterFork, BackendError>;

  // Implicit, so any alternative, for example EngineError::InvalidChannels{}, converts wherever an
  // EngineError or an EngineResult error is expected. The constraint never matches EngineError
  // itself, which leaves copies and moves to the implicit constructors.
  template <typename V>
  requires std::is_constructible_v<Variant, V&&> EngineError(V&& variant)
      : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return variant_; }
  // V must be exactly one alternative type, or holds_alternative does not compile.
  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(variant_);
  }
  // Null when another alternative is held.
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }

  std::string message() const;
  Status status() const;

 private:
  Variant variant_;
};

// The only text of RuntimeLibraryPathInvalid.
inline constexpr const char* kPathNotRegularFile = "path does not exist or is not a regular file";

// Either the success value T or the EngineError that stopped the operation.
template <typename T>
using EngineResult = std::expected<T, EngineError>;

// Converts by value: the reason is an independent copy of the message.
JsError engine_error_to_js(EngineError error);

}  // namespace orvane
