// The capture road's chunk channel: order, disconnection, a send with no
// receiver, block reuse, and a producer and a consumer thread.
#include "capture/chunk_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture/chunk_queue.h"
#include "realtime_audit.h"

namespace orvane {
namespace {

// The size of one block in the queue behind the channel; the counts below are multiples of it, so
// sends cross block boundaries and the reuse test sizes its warm-up from it.
constexpr std::size_t kBlock = detail::ChunkQueue::kBlockSize;

// Builds `count` consecutive values starting at `first`, so a receiver can check both order and
// wholeness; a count of 0 gives an empty chunk.
CaptureChunk chunk_of(float first, std::size_t count = 1) {
  CaptureChunk chunk;
  for (std::size_t i = 0; i < count; ++i) chunk.samples.push_back(first + static_cast<float>(i));
  return chunk;
}

TEST(ChunkChannel, ReceivesInOrderAcrossBlocksThenDisconnects) {
  auto [sender, receiver] = make_chunk_channel();
  // Enough for several blocks, queued before anything is taken.
  const std::size_t count = 5 * kBlock + 3;
  // Five full blocks and three chunks into a sixth are queued while the receiver lives, so every
  // send must succeed.
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(sender.send(chunk_of(static_cast<float>(i), 2)).has_value());
  }
  { const ChunkSender gone = std::move(sender); }
  // Every queued chunk is still received after the sender is gone; disconnection shows only once
  // the queue is drained.
  for (std::size_t i = 0; i < count; ++i) {
    auto chunk = receiver.receive();
    ASSERT_TRUE(chunk.has_value()) << i;
    ASSERT_EQ(chunk->samples, (std::vector<float>{float(i), float(i + 1)})) << i;
  }
  EXPECT_FALSE(receiver.receive().has_value());
  EXPECT_FALSE(receiver.receive().has_value());  // and stays disconnected
}

TEST(ChunkChannel, EmptyChunksAreMessagesToo) {
  auto [sender, receiver] = make_chunk_channel();
  // An empty CaptureChunk takes a place in the queue like any other, so disconnection has to be
  // told from it by has_value, not by empty samples.
  ASSERT_TRUE(sender.send(CaptureChunk{}).has_value());
  ASSERT_TRUE(sender.send(chunk_of(4.0f)).has_value());
  auto first = receiver.receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->samples.empty());
  auto second = receiver.receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->samples, std::vector<float>{4.0f});
}

// send returns a value on success, and returns the chunk itself as its error when no receiver is
// left.
TEST(ChunkChannel, SendHandsTheChunkBackOnlyWhenNoReceiverIsLeft) {
  auto [sender, receiver] = make_chunk_channel();
  ChunkReceiver second = receiver.clone();
  { const ChunkReceiver gone = std::move(receiver); }
  ASSERT_TRUE(sender.send(chunk_of(1.0f)).has_value());  // the clone still listens
  auto got = second.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->samples, std::vector<float>{1.0f});

  { const ChunkReceiver gone = std::move(second); }
  // With both the original and the clone gone, send fails and hands back the samples 7, 8, 9
  // unchanged.
  auto refused = sender.send(chunk_of(7.0f, 3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().samples, (std::vector<float>{7.0f, 8.0f, 9.0f}));
}

// Receives taken in turn by the original and the clone yield 0, 1, 2, 3: each chunk goes to
// exactly one receiver, in queue order.
TEST(ChunkChannel, ClonesShareOneQueue) {
  auto [sender, receiver] = make_chunk_channel();
  ChunkReceiver clone = receiver.clone();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(chunk_of(float(i))).has_value());
  EXPECT_EQ(receiver.receive()->samples[0], 0.0f);
  EXPECT_EQ(clone.receive()->samples[0], 1.0f);
  EXPECT_EQ(receiver.receive()->samples[0], 2.0f);
  { const ChunkSender gone = std::move(sender); }
  // The chunk queued before the sender was dropped still reaches the clone; only after it do both
  // receivers see disconnection.
  EXPECT_EQ(clone.receive()->samples[0], 3.0f);
  EXPECT_FALSE(clone.receive().has_value());
  EXPECT_FALSE(receiver.receive().has_value());
}

TEST(ChunkChannel, MovedEndsKeepTheirRoles) {
  auto [sender, receiver] = make_chunk_channel();
  ChunkSender moved_sender = std::move(sender);
  ChunkReceiver moved_receiver = std::move(receiver);
  // Moving from the old ends disconnected nothing.
  ASSERT_TRUE(moved_sender.send(chunk_of(2.0f)).has_value());
  EXPECT_EQ(moved_receiver.receive()->samples[0], 2.0f);

  // Assigning over a sender drops its channel's sending end.
  auto other = make_chunk_channel();
  // The assignment destroys the first channel's only sender, so moved_receiver reads
  // disconnection, and the new sender reaches only other.receiver.
  moved_sender = std::move(other.sender);
  EXPECT_FALSE(moved_receiver.receive().has_value());
  ASSERT_TRUE(moved_sender.send(chunk_of(3.0f)).has_value());
  EXPECT_EQ(other.receiver.receive()->samples[0], 3.0f);
}

TEST(ChunkChannel, ASteadyStreamReusesItsBlocks) {
  auto [sender, receiver] = make_chunk_channel();
  // Warm up to a depth of three blocks, then keep that depth for many blocks.
  for (std::size_t i = 0; i < 3 * kBlock; ++i) ASSERT_TRUE(sender.send(CaptureChunk{}));
  // After the warm-up the queue has held three blocks' worth at once.
  for (std::size_t i = 0; i < 3 * kBlock; ++i) ASSERT_TRUE(receiver.receive());
  // Counts are cleared so that only the measured loop below is checked.
  testing::reset_audit_counts();
  {
    testing::AuditScope scope;
    // Each round fills and drains two blocks, below the warm-up depth, so freed blocks are
    // expected to serve the sender again; 50 rounds pass 100 blocks through.
    for (std::size_t round = 0; round < 50; ++round) {
      for (std::size_t i = 0; i < 2 * kBlock; ++i) (void)sender.send(CaptureChunk{});
      for (std::size_t i = 0; i < 2 * kBlock; ++i) (void)receiver.receive();
    }
  }
  // Zero allocations means every block in the loop was a reused one.
  EXPECT_EQ(testing::audit_counts().allocations, 0u);
}

TEST(ChunkChannel, QueuedChunksAreFreedWithTheLastEnd) {
  // Run under the address sanitizer, a leak or a double free shows here.
  for (int last = 0; last < 2; ++last) {
    auto [sender, receiver] = make_chunk_channel();
    // 2*kBlock+5 chunks of 64 samples span three blocks, and one receive moves the head. Then one
    // end is dropped first and the other at the end of the iteration, which must free the rest
    // exactly once.
    for (std::size_t i = 0; i < 2 * kBlock + 5; ++i) ASSERT_TRUE(sender.send(chunk_of(1.0f, 64)));
    (void)receiver.receive();
    if (last == 0) {
      { const ChunkSender gone = std::move(sender); }
    } else {
      { const ChunkReceiver gone = std::move(receiver); }
    }
  }
}

TEST(ChunkChannel, AProducerThreadAndAConsumerThread) {
  constexpr std::size_t kCount = 20000;
  auto [sender, receiver] = make_chunk_channel();
  std::vector<float> firsts;
  // The loop ends only when receive reports disconnection, after the producer's captured sender is
  // destroyed.
  std::thread consumer([&receiver, &firsts] {
    while (auto chunk = receiver.receive()) {
      // Each chunk arrives whole.
      for (std::size_t i = 1; i < chunk->samples.size(); ++i) {
        ASSERT_EQ(chunk->samples[i], chunk->samples[0] + static_cast<float>(i));
      }
      // -1 stands for an empty chunk, which every seventh one is, since chunk i holds i % 7
      // samples.
      firsts.push_back(chunk->samples.empty() ? -1.0f : chunk->samples[0]);
    }
  });
  // The sender is moved into the lambda, so its destruction with the producer's function object is
  // what disconnects the consumer.
  std::thread producer([sender = std::move(sender)]() mutable {
    for (std::size_t i = 0; i < kCount; ++i) {
      // Some bursts, so that the consumer both waits and falls behind.
      if (i % 1000 == 0) std::this_thread::yield();
      ASSERT_TRUE(sender.send(chunk_of(static_cast<float>(i), i % 7)).has_value());
    }
  });
  producer.join();
  consumer.join();
  // Each chunk arrived once and in order: chunk i starts with i, or is empty when i is a multiple
  // of 7.
  ASSERT_EQ(firsts.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(firsts[i], i % 7 == 0 ? -1.0f : static_cast<float>(i)) << i;
  }
}

TEST(ChunkChannel, AWaitingReceiverWakesAtDisconnection) {
  auto [sender, receiver] = make_chunk_channel();
  std::atomic<bool> ended{false};
  std::thread consumer([&] {
    // The receive may start before or after the sender is dropped; in both cases it must return
    // empty rather than block, or the join below would never return.
    EXPECT_FALSE(receiver.receive().has_value());
    ended.store(true);
  });
  // However far the consumer got, dropping the sender ends its receive.
  { const ChunkSender gone = std::move(sender); }
  consumer.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace orvane
