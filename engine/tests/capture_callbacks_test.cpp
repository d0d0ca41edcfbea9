// The input stream's data and error callbacks.
#include "capture/capture_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace orvane {
namespace {

// Pairs a fresh input channel with callback state that owns the channel's sender and starts with
// capturing set to true.
struct Callback {
  InputChannel channel = make_input_channel(3);
  // The channel is declared first so that it is built before its sender is moved out here.
  CaptureCallbackState state{std::move(channel.sender), std::make_shared<std::atomic<bool>>(true)};
};

// Only whole floats are sent, byte_size / 4 of them: 12 bytes give 3 samples, 11 give 2, and 3 or
// 0 give an empty chunk.
TEST(CaptureDataCallback, SendsTheWholeFloatsOfEachBuffer) {
  const float samples[] = {0.25f, -1.5f, 3.0f};
  struct Case {
    std::size_t byte_size;
    std::vector<float> sent;
  };
  const Case cases[] = {
      {12, {0.25f, -1.5f, 3.0f}},
      {11, {0.25f, -1.5f}},  // trailing bytes of a partial float are lost
      {3, {}},               // an empty chunk is still sent
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte_size);
    Callback callback;
    capture_data_callback(callback.state, samples, c.byte_size);
    { const InputSender gone = std::move(callback.state.chunk_sender); }
    InputChunk chunk = callback.channel.receiver.receive();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->samples, c.sent);
    EXPECT_EQ(callback.channel.receiver.receive(), nullptr);
  }
}

TEST(CaptureDataCallback, SendsNothingWhileNotCapturing) {
  Callback callback;
  const float samples[] = {1.0f};
  callback.state.capturing->store(false);
  capture_data_callback(callback.state, samples, sizeof samples);
  { const InputSender gone = std::move(callback.state.chunk_sender); }
  EXPECT_EQ(callback.channel.receiver.receive(), nullptr);
}

// With the receiver gone every send fails, yet the callback prints nothing and leaves capturing
// set, unlike the error callback below.
TEST(CaptureDataCallback, DropsChunksSilentlyWithNoReceiverLeft) {
  Callback callback;
  { const InputReceiver gone = std::move(callback.channel.receiver); }
  const float samples[] = {1.0f, 2.0f};
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) capture_data_callback(callback.state, samples, sizeof samples);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(callback.state.capturing->load());
}

TEST(CaptureErrorCallback, PrintsOneLineAndClearsCapturing) {
  std::atomic<bool> capturing{true};
  ::testing::internal::CaptureStderr();
  capture_error_callback(capturing,
                         "The requested device is no longer available. For example, "
                         "it has been unplugged.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: audio stream error: The requested device is no longer available. For "
            "example, it has been unplugged.\n");
  EXPECT_FALSE(capturing.load());
}

}  // namespace
}  // namespace orvane
