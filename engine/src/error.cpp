/*
 * Turns each EngineError alternative into a user-facing message and a Node-API status, then packs
 * both into a JsError. message() visits the variant with MessageOf, whose overloads fill fixed
 * templates from the alternative's fields. status() visits it again with a compile-time test that
 * sorts alternatives into invalid-argument and generic failures. engine_error_to_js calls both
 * before the error is consumed.
 */
#include "error.h"

#include <type_traits>

#include "utf8.h"

namespace orvane {

namespace {

// Appended after the runtime error text only for RuntimeInitFailed.
constexpr std::string_view kStartupHint =
    "Pass the library path with ortLibraryPath when constructing the detector, set ORT_DYLIB_PATH "
    "to point to a valid ONNX Runtime library, or use a build of orvane that downloads ONNX "
    "Runtime by itself.";

// Closes the RuntimeUsedAfterFork message, after the two pids.
constexpr std::string_view kForkHint =
    "Starting child processes by forking is incompatible with ORT initialization. Start child "
    "processes by spawning instead, or construct the detector inside each child process.";

// Shared by RuntimeLoadFailed and RuntimeLibraryPathInvalid, so both give the same advice; the
// path goes through lossy_utf8 before it is joined to the text.
std::string load_failed(const std::string& path, std::string_view error) {
  std::string text = "orvane: failed to load ONNX Runtime from " + lossy_utf8(path) + ": ";
  text.append(error);
  text.append(
      ". If ORT_DYLIB_PATH is set, verify it points to a valid ONNX Runtime library for your "
      "platform. Otherwise the bundled ONNX Runtime may be missing from your installation. Try "
      "reinstalling orvane.");
  return text;
}

// One overload per variant alternative; std::visit needs every alternative to resolve to an
// overload, so a new alternative without one fails to compile.
struct MessageOf {
  std::string operator()(const EngineError::InvalidSampleRate&) const {
    return "sample rate must be between 1000 and 384000";
  }
  std::string operator()(const EngineError::InvalidChannels&) const {
    return "channels must be between 1 and 32";
  }
  std::string operator()(const EngineError::InvalidFramesPerBuffer&) const {
    return "frames per buffer must be between 64 and 65536";
  }
  std::string operator()(const EngineError::MicrophoneNotFound& e) const {
    return "No microphone found matching \"" + e.query + "\"";
  }
  std::string operator()(const EngineError::SpeakerNotFound& e) const {
    return "No speaker found matching \"" + e.query + "\"";
  }
  std::string operator()(const EngineError::AmbiguousDevice& e) const {
    // The candidates text is appended as given, on the lines after the quoted query.
    return "Multiple devices match \"" + e.query + "\":\n" + e.candidates;
  }
  std::string operator()(const EngineError::DeviceIndexOutOfRange&) const {
    return "device index out of range. Call devices() to list available devices";
  }
  std::string operator()(const EngineError::NoDefaultMicrophone&) const {
    return "No microphone found. Check system audio input settings.";
  }
  std::string operator()(const EngineError::NoDefaultSpeaker&) const {
    return "No speaker found. Check system audio settings.";
  }
  std::string operator()(const EngineError::DeviceEnumerationFailed& e) const {
    return "Failed to enumerate devices: " + e.message;
  }
  std::string operator()(const EngineError::StreamOpenFailed& e) const {
    return "Failed to open audio stream: " + e.message;
  }
  std::string operator()(const EngineError::StreamStartFailed& e) const {
    return "Failed to start audio stream: " + e.message;
  }
  std::string operator()(const EngineError::SpeakerStreamClosed&) const {
    return "Speaker stream is closed";
  }
  std::string operator()(const EngineError::UnsupportedVadSampleRate&) const {
    return "Silero VAD only supports sample rates 8000 and 16000";
  }
  std::string operator()(const EngineError::InvalidVadThreshold&) const {
    return "VAD threshold must be between 0.0 and 1.0";
  }
  std::string operator()(const EngineError::RuntimeInitFailed& e) const {
    return "orvane: failed to initialize ONNX Runtime: " + e.error.text() + ". " +
           std::string(kStartupHint);
  }
  std::string operator()(const EngineError::RuntimeLoadFailed& e) const {
    return load_failed(e.path, e.error.text());
  }
  std::string operator()(const EngineError::RuntimeLibraryPathInvalid& e) const {
    return load_failed(e.path, e.reason);
  }
  std::string operator()(const EngineError::SessionBuilderFailed& e) const {
    return "Failed to create ort session builder: " + e.error.text();
  }
  std::string operator()(const EngineError::SessionThreadsFailed& e) const {
    return "Failed to set ort threads: " + e.error.text();
  }
  std::string operator()(const EngineError::ModelLoadFailed& e) const {
    return "Failed to load Silero VAD model from " + lossy_utf8(e.path) + ": " + e.error.text();
  }
  std::string operator()(const EngineError::InferenceFailed& e) const {
    return "Silero VAD inference failed: " + e.error.text();
  }
  std::string operator()(const EngineError::TensorCreateFailed& e) const {
    // label is a C string, so the first literal is made a std::string for + to concatenate; label
    // must not be null.
    return std::string("Failed to create ") + e.label + " tensor: " + e.error.text();
  }
  std::string operator()(const EngineError::TensorExtractFailed& e) const {
    return std::string("Failed to extract ") + e.label + " tensor: " + e.error.text();
  }
  std::string operator()(const EngineError::RuntimeUsedAfterFork& e) const {
    // For example, init_pid 100 and current_pid 200 give "ONNX Runtime was initialized in pid 100
    // but is being used in pid 200. " followed by the fork hint.
    return "ONNX Runtime was initialized in pid " + std::to_string(e.init_pid) +
           " but is being used in pid " + std::to_string(e.current_pid) + ". " +
           std::string(kForkHint);
  }
  std::string operator()(const EngineError::BackendError& e) const {
    return std::string("ONNX backend error from ") + e.backend + ": " + e.message;
  }
};

}  // namespace

// Each call builds a new string from the current alternative's fields.
std::string EngineError::message() const { return std::visit(MessageOf{}, variant_); }

Status EngineError::status() const {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Only these nine alternatives map to InvalidArg. For example, SpeakerNotFound gives
        // InvalidArg, while DeviceEnumerationFailed or any ONNX Runtime failure gives
        // GenericFailure. A new alternative falls to GenericFailure unless it is listed here.
        constexpr bool invalid_arg =
            std::is_same_v<V, InvalidSampleRate> || std::is_same_v<V, InvalidChannels> ||
            std::is_same_v<V, InvalidFramesPerBuffer> || std::is_same_v<V, MicrophoneNotFound> ||
            std::is_same_v<V, SpeakerNotFound> || std::is_same_v<V, AmbiguousDevice> ||
            std::is_same_v<V, DeviceIndexOutOfRange> ||
            std::is_same_v<V, UnsupportedVadSampleRate> || std::is_same_v<V, InvalidVadThreshold>;
        return invalid_arg ? Status::InvalidArg : Status::GenericFailure;
      },
      variant_);
}

JsError engine_error_to_js(EngineError error) {
  const Status status = error.status();
  // Status and message are both read first, because the error is moved into the block below and
  // destroyed at its end before the JsError is built; the reason owns its own copy.
  std::string reason = error.message();
  { EngineError released = std::move(error); }
  return JsError::make(status, std::move(reason));
}

}  // namespace orvane
