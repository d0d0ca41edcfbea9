// The capture road's input channel: order, disconnection, a send with no
// receiver, buffer and block reuse, and a producer and a consumer thread.
#include "capture/input_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "allocation_audit.h"

namespace orvane {
namespace {

constexpr std::size_t kBlock = kInputQueueBlockChunks;

std::vector<float> ramp_of(float first, std::size_t count = 1) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < count; ++i) samples.push_back(first + static_cast<float>(i));
  return samples;
}

TEST(InputChannel, ReceivesInOrderAcrossBlocksThenDisconnects) {
  auto [sender, receiver] = make_input_channel(2);
  // Enough for several blocks, queued before anything is taken.
  const std::size_t count = 5 * kBlock + 3;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(sender.send(ramp_of(static_cast<float>(i), 2)));
  }
  { const InputSender gone = std::move(sender); }
  for (std::size_t i = 0; i < count; ++i) {
    InputChunk chunk = receiver.receive();
    ASSERT_NE(chunk, nullptr) << i;
    ASSERT_EQ(chunk->samples, (std::vector<float>{float(i), float(i + 1)})) << i;
    // Half are handed back, half dropped: both are the receiver's to choose.
    if (i % 2 == 0) receiver.give_back(std::move(chunk));
  }
  EXPECT_EQ(receiver.receive(), nullptr);
  EXPECT_EQ(receiver.receive(), nullptr);  // and stays disconnected
}

TEST(InputChannel, EmptyBuffersAreMessagesToo) {
  auto [sender, receiver] = make_input_channel(1);
  ASSERT_TRUE(sender.send({}));
  ASSERT_TRUE(sender.send(ramp_of(4.0f)));
  InputChunk first = receiver.receive();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->samples.empty());
  InputChunk second = receiver.receive();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->samples, std::vector<float>{4.0f});
}

TEST(InputChannel, ASendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_input_channel(3);
  ASSERT_TRUE(sender.send(ramp_of(1.0f)));
  { const InputReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(ramp_of(7.0f, 3)));
  EXPECT_FALSE(sender.send(ramp_of(7.0f, 3)));
}

TEST(InputChannel, MovedEndsKeepTheirRoles) {
  auto [sender, receiver] = make_input_channel(1);
  InputSender moved_sender = std::move(sender);
  InputReceiver moved_receiver = std::move(receiver);
  // Moving from the old ends disconnected nothing.
  ASSERT_TRUE(moved_sender.send(ramp_of(2.0f)));
  EXPECT_EQ(moved_receiver.receive()->samples[0], 2.0f);

  // Assigning over a sender drops its channel's sending end.
  auto other = make_input_channel(1);
  moved_sender = std::move(other.sender);
  EXPECT_EQ(moved_receiver.receive(), nullptr);
  ASSERT_TRUE(moved_sender.send(ramp_of(3.0f)));
  EXPECT_EQ(other.receiver.receive()->samples[0], 3.0f);
}

TEST(InputChannel, RecycledBuffersComeBackLastInFirstOut) {
  auto [sender, receiver] = make_input_channel(4);
  // Three sent before any is back: three different buffers.
  std::vector<const InputBuffer*> first_round;
  std::vector<InputChunk> held;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(ramp_of(0.0f, 4)));
  for (int i = 0; i < 3; ++i) {
    held.push_back(receiver.receive());
    first_round.push_back(held.back().get());
  }
  EXPECT_EQ(std::set<const InputBuffer*>(first_round.begin(), first_round.end()).size(), 3u);
  for (auto& chunk : held) receiver.give_back(std::move(chunk));
  // The one handed back last is filled first, and so on: no new buffers.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(ramp_of(float(i), 4)));
  for (int i = 0; i < 3; ++i) {
    InputChunk chunk = receiver.receive();
    EXPECT_EQ(chunk.get(), first_round[2 - i]);
    EXPECT_EQ(chunk->samples, ramp_of(float(i), 4));
    receiver.give_back(std::move(chunk));
  }
}

TEST(InputChannel, ASteadyStreamTakesNoMemoryOnEitherSide) {
  // A worker in step with the device, and one that lags by a few buffers:
  // after a warm-up at that depth, many blocks go by without new memory.
  constexpr std::size_t kSamples = 1600;
  const std::vector<float> samples(kSamples, 0.25f);
  for (const std::size_t depth : {1, 8}) {
    SCOPED_TRACE(depth);
    auto [sender, receiver] = make_input_channel(kSamples);
    auto run = [&, &sender = sender, &receiver = receiver](std::size_t blocks) {
      for (std::size_t round = 0; round < blocks * kBlock / depth; ++round) {
        for (std::size_t i = 0; i < depth; ++i) (void)sender.send(samples);
        for (std::size_t i = 0; i < depth; ++i) receiver.give_back(receiver.receive());
      }
    };
    run(2);  // the buffers for this depth, and a second block
    testing::reset_audit_counts();
    {
      testing::AuditScope scope;
      run(20);
    }
    EXPECT_EQ(testing::audit_counts().memory, testing::MemoryUse{});
  }
}

TEST(InputChannel, QueuedAndSpareBuffersAreFreedWithTheLastEnd) {
  // Run under the address sanitizer, a leak or a double free shows here.
  for (int last = 0; last < 2; ++last) {
    auto [sender, receiver] = make_input_channel(64);
    for (std::size_t i = 0; i < 2 * kBlock + 5; ++i) ASSERT_TRUE(sender.send(ramp_of(1.0f, 64)));
    for (int i = 0; i < 12; ++i) receiver.give_back(receiver.receive());  // some beyond the cap
    if (last == 0) {
      { const InputSender gone = std::move(sender); }
    } else {
      { const InputReceiver gone = std::move(receiver); }
    }
  }
}

TEST(InputChannel, AProducerThreadAndAConsumerThread) {
  constexpr std::size_t kCount = 20000;
  auto [sender, receiver] = make_input_channel(7);
  std::vector<float> firsts;
  std::thread consumer([&receiver, &firsts] {
    while (InputChunk chunk = receiver.receive()) {
      // Each buffer arrives whole, and a recycled one holds only its new samples.
      for (std::size_t i = 1; i < chunk->samples.size(); ++i) {
        ASSERT_EQ(chunk->samples[i], chunk->samples[0] + static_cast<float>(i));
      }
      firsts.push_back(chunk->samples.empty() ? -1.0f : chunk->samples[0]);
      receiver.give_back(std::move(chunk));
    }
  });
  std::thread producer([sender = std::move(sender)]() mutable {
    for (std::size_t i = 0; i < kCount; ++i) {
      // Some bursts, so that the consumer both waits and falls behind.
      if (i % 1000 == 0) std::this_thread::yield();
      ASSERT_TRUE(sender.send(ramp_of(static_cast<float>(i), i % 7)));
    }
  });
  producer.join();
  consumer.join();
  ASSERT_EQ(firsts.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(firsts[i], i % 7 == 0 ? -1.0f : static_cast<float>(i)) << i;
  }
}

TEST(InputChannel, AWaitingReceiverWakesAtDisconnection) {
  auto [sender, receiver] = make_input_channel(1);
  std::atomic<bool> ended{false};
  std::thread consumer([&] {
    EXPECT_EQ(receiver.receive(), nullptr);
    ended.store(true);
  });
  // However far the consumer got, dropping the sender ends its receive.
  { const InputSender gone = std::move(sender); }
  consumer.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace orvane
