/*
 * Tests the output-error handler: given a state holding the shared `playing` flag and a queue
 * sender, it writes one prefixed line to stderr and clears the flag. A sender blocked on a full
 * queue then returns a refusal that carries its chunk.
 */
#include "playback/output_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <memory>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(OutputErrorTest, WritesOneLineThenClearsPlaying) {
  auto [sender, receiver] = make_output_queue();
  OutputErrorState state{std::make_shared<std::atomic<bool>>(true), sender};
  ::testing::internal::CaptureStderr();
  on_output_error(state,
                  "The requested device is no longer available. For example, it has "
                  "been unplugged.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: audio output error: The requested device is no longer available. For "
            "example, it has been unplugged.\n");
  EXPECT_FALSE(state.playing->load());
}

TEST(OutputErrorTest, EndsTheWaitOfASenderOnTheFullQueue) {
  auto [sender, receiver] = make_output_queue();
  OutputErrorState state{std::make_shared<std::atomic<bool>>(true), sender};
  // Fill every cell so the next send has to wait for room.
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
    ASSERT_TRUE(sender.send(std::vector<float>{1.0f}, *state.playing).has_value());
  }
  SendResult result;
  ::testing::internal::CaptureStderr();
  {
    std::jthread writer([&] {
      result = sender.send(std::vector<float>{2.0f, 3.0f}, *state.playing);
    });
    while (sender.waiting_sender_count() == 0) std::this_thread::yield();
    // The writer is already registered as waiting, so clearing `playing` here has to wake it.
    on_output_error(state, "render failed");
  }
  // The jthread joined at the end of the block, so `result` is set before it is read.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: audio output error: render failed\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chunk, OutputChunk(std::vector<float>{2.0f, 3.0f}));
}

}  // namespace
}  // namespace orvane
