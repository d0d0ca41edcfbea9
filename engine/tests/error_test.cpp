/*
 * Checks each EngineError variant's exact message and Node-API status, the conversion to JsError,
 * the table from status codes to names, and the UTF-8 helpers. Messages are compared verbatim, so
 * any change of wording in the errors must be repeated here. A case table drives the plain
 * messages; separate tests cover messages that are built from other messages or checked only by
 * prefix and key words.
 */
#include "error.h"

#include <gtest/gtest.h>

#include "utf8.h"

namespace orvane {
namespace {

struct MessageCase {
  const char* name;
  EngineError error;
  Status status;
  std::string message;
};

std::vector<MessageCase> message_cases() {
  std::vector<MessageCase> cases;
  // The query is inserted without escaping, so its inner quotes appear bare inside the outer ones.
  cases.push_back({"quoted query kept bare", EngineError::MicrophoneNotFound{"say \"hi\""},
                   Status::InvalidArg, "No microphone found matching \"say \"hi\"\""});
  cases.push_back({"empty query", EngineError::SpeakerNotFound{""}, Status::InvalidArg,
                   "No speaker found matching \"\""});
  // The listing text is appended as given after "match \"query\":\n", so the caller must supply
  // its indentation and hint.
  cases.push_back({"ambiguous", EngineError::AmbiguousDevice{"mic", "  [0] A\n  [1] B\nhint"},
                   Status::InvalidArg, "Multiple devices match \"mic\":\n  [0] A\n  [1] B\nhint"});
  cases.push_back({"index", EngineError::DeviceIndexOutOfRange{}, Status::InvalidArg,
                   "device index out of range. Call devices() to list available devices"});
  cases.push_back({"no default mic", EngineError::NoDefaultMicrophone{}, Status::GenericFailure,
                   "No microphone found. Check system audio input settings."});
  cases.push_back({"enumeration", EngineError::DeviceEnumerationFailed{"boom"},
                   Status::GenericFailure, "Failed to enumerate devices: boom"});
  cases.push_back({"vad rate", EngineError::UnsupportedVadSampleRate{}, Status::InvalidArg,
                   "Silero VAD only supports sample rates 8000 and 16000"});
  cases.push_back({"vad threshold", EngineError::InvalidVadThreshold{}, Status::InvalidArg,
                   "VAD threshold must be between 0.0 and 1.0"});
  // Only the runtime error's text appears in the message; its code does not.
  cases.push_back({"model path bare",
                   EngineError::ModelLoadFailed{"/m/x.onnx", OnnxRuntimeError{1, "nope"}},
                   Status::GenericFailure, "Failed to load Silero VAD model from /m/x.onnx: nope"});
  // The path's invalid byte is replaced with the same three-byte sequence that lossy_utf8 yields
  // for bad input in Utf8Test.
  cases.push_back(
      {"invalid path bytes", EngineError::ModelLoadFailed{"/m/\xff.onnx", OnnxRuntimeError{1, "e"}},
       Status::GenericFailure, "Failed to load Silero VAD model from /m/\xEF\xBF\xBD.onnx: e"});
  cases.push_back({"tensor", EngineError::TensorCreateFailed{"state", OnnxRuntimeError{2, "bad"}},
                   Status::GenericFailure, "Failed to create state tensor: bad"});
  cases.push_back({"backend", EngineError::BackendError{"ort", "unsupported output"},
                   Status::GenericFailure, "ONNX backend error from ort: unsupported output"});
  return cases;
}

TEST(EngineErrorTest, MessagesAndStatuses) {
  for (auto& c : message_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.status(), c.status);
  }
}

TEST(EngineErrorTest, PathInvalidMatchesLoadFailedButForTheReason) {
  const EngineError load = EngineError::RuntimeLoadFailed{"/lib/x.so", OnnxRuntimeError{1, "E"}};
  const EngineError invalid =
      EngineError::RuntimeLibraryPathInvalid{"/lib/x.so", kPathNotRegularFile};
  // The expected text is the load message with ": E." (4 characters) swapped for the path reason,
  // so the two messages may differ only there. If ": E." were absent, find would return npos and
  // replace would throw.
  std::string expected = load.message();
  expected.replace(expected.find(": E."), 4, std::string(": ") + kPathNotRegularFile + ".");
  EXPECT_EQ(invalid.message(), expected);
  EXPECT_TRUE(
      invalid.message().starts_with("orvane: failed to load ONNX Runtime from /lib/x.so: "));
  EXPECT_EQ(invalid.status(), Status::GenericFailure);
}

TEST(EngineErrorTest, HintsAndPids) {
  // Only the prefix and the ORT_DYLIB_PATH mention are checked, so the rest of the hint may change
  // freely.
  const std::string init =
      EngineError(EngineError::RuntimeInitFailed{OnnxRuntimeError{0, "no lib"}}).message();
  EXPECT_TRUE(init.starts_with("orvane: failed to initialize ONNX Runtime: no lib. "));
  EXPECT_NE(init.find("ORT_DYLIB_PATH"), std::string::npos);

  // Both pids, 100 and 250, must appear in order in the message, followed by advice that mentions
  // spawn.
  const std::string fork = EngineError(EngineError::RuntimeUsedAfterFork{100, 250}).message();
  EXPECT_TRUE(
      fork.starts_with("ONNX Runtime was initialized in pid 100 but is being used in pid 250. "));
  EXPECT_NE(fork.find("spawn"), std::string::npos);
}

TEST(EngineErrorTest, ToJsCopiesStatusAndReason) {
  // The conversion sets no cause and no caught value: only status and reason carry over.
  const JsError js = engine_error_to_js(EngineError::InvalidChannels{});
  EXPECT_EQ(js.status, Status::InvalidArg);
  EXPECT_EQ(js.reason, "channels must be between 1 and 32");
  EXPECT_FALSE(js.cause.has_value());
  EXPECT_EQ(js.caught, nullptr);
}

TEST(StatusTest, NamesInNodeApiOrder) {
  // Codes follow Node-API order: 0 is Ok, 9 is GenericFailure, and 22 is the last named status.
  EXPECT_EQ(status_name(status_from_code(0)), "Ok");
  EXPECT_EQ(status_name(status_from_code(9)), "GenericFailure");
  EXPECT_EQ(status_name(status_from_code(22)), "NoExternalBuffersAllowed");
  // Any code past the table, such as 23, maps to Unknown rather than failing.
  EXPECT_EQ(status_from_code(23), Status::Unknown);
  EXPECT_EQ(status_name(Status::Unknown), "Unknown");
}

TEST(Utf8Test, LossyAndUtf16) {
  EXPECT_EQ(lossy_utf8("plain ü"), "plain ü");
  // A four-byte lead followed by only two continuation bytes becomes one replacement, not three.
  EXPECT_EQ(lossy_utf8("a\xF0\x90\x80z"), "a\xEF\xBF\xBDz");  // one truncated sequence
  EXPECT_EQ(lossy_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_from_utf16(u"Mic \U0001F3A4"), "Mic \xF0\x9F\x8E\xA4");
  // Each unpaired surrogate, whether a high one before 'b' or a low one at the end, becomes a
  // replacement sequence of its own.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(utf8_from_utf16(std::u16string_view(lone, 4)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvane
