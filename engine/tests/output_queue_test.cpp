#include "playback/output_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "allocation_audit.h"
#include "playback/stream_cells.h"

namespace orvane {
namespace {

using Samples = std::vector<float>;

OutputChunk chunk_of(float value) { return Samples{value, value}; }
const OutputChunk kMarker = DrainMarker{};

// Blocks until `count` senders have registered as waiting: they then hold the
// queue's lock or wait on it, so anything done afterwards wakes them.
void wait_for_waiting_senders(const OutputSender& sender, std::size_t count) {
  while (sender.waiter_count() != count) std::this_thread::yield();
}

void fill_queue(const OutputSender& sender, const std::atomic<bool>& playing) {
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
    ASSERT_TRUE(sender.send(chunk_of(static_cast<float>(i)), playing).has_value());
  }
}

std::vector<OutputChunk> receive_all(OutputReceiver& receiver) {
  std::vector<OutputChunk> chunks;
  while (auto chunk = receiver.try_receive()) chunks.push_back(std::move(*chunk));
  return chunks;
}

TEST(OutputQueueTest, KeepsOrderAcrossCopiesAndOutlivesItsSenders) {
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  EXPECT_FALSE(receiver.try_receive().has_value());
  {
    const OutputSender copy = sender;
    ASSERT_TRUE(sender.send(Samples{1.0f, 2.0f}, playing).has_value());
    ASSERT_TRUE(copy.send(DrainMarker{}, playing).has_value());
    ASSERT_TRUE(copy.send(Samples{3.0f}, playing).has_value());
  }
  { [[maybe_unused]] OutputSender last = std::move(sender); }
  // Every sending end is gone: what was queued is still received, then the
  // queue reads as empty.
  const std::vector<OutputChunk> expected = {Samples{1.0f, 2.0f}, kMarker, Samples{3.0f}};
  EXPECT_EQ(receive_all(receiver), expected);
  EXPECT_FALSE(receiver.try_receive().has_value());
}

TEST(OutputQueueTest, FullQueueWithPlayingClearFailsWithoutWaiting) {
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  fill_queue(sender, playing);
  playing = false;
  const SendResult result = sender.send(Samples{7.0f, 8.0f, 9.0f}, playing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chunk, OutputChunk(Samples{7.0f, 8.0f, 9.0f}));
  EXPECT_EQ(result.error().reason, SendRefusalReason::Stopped);
  EXPECT_EQ(receive_all(receiver).size(), kOutputQueueCapacity);
}

TEST(OutputQueueTest, ClearedPlayingStillTakesASendThatFits) {
  // A drain marker is sent without looking at `playing`; only a wait gives up.
  std::atomic<bool> playing{false};
  auto [sender, receiver] = make_output_queue();
  EXPECT_TRUE(sender.send(DrainMarker{}, playing).has_value());
  EXPECT_EQ(receive_all(receiver), std::vector<OutputChunk>{kMarker});
}

TEST(OutputQueueTest, WaitingSenderProceedsOnceTheReceiverTakesAChunk) {
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  fill_queue(sender, playing);
  SendResult result;
  {
    std::jthread writer([&] { result = sender.send(chunk_of(100.0f), playing); });
    wait_for_waiting_senders(sender, 1);
    EXPECT_EQ(receiver.try_receive(), chunk_of(0.0f));
  }
  EXPECT_TRUE(result.has_value());
  const std::vector<OutputChunk> rest = receive_all(receiver);
  ASSERT_EQ(rest.size(), kOutputQueueCapacity);
  EXPECT_EQ(rest.front(), chunk_of(1.0f));
  EXPECT_EQ(rest.back(), chunk_of(100.0f));
  EXPECT_EQ(sender.waiter_count(), 0u);
}

TEST(OutputQueueTest, ClearingPlayingReleasesEveryWaitingSenderWithItsChunk) {
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  fill_queue(sender, playing);
  SendResult first;
  SendResult second;
  {
    const OutputSender other = sender;
    std::jthread a([&] { first = sender.send(chunk_of(100.0f), playing); });
    std::jthread b([&] { second = other.send(chunk_of(200.0f), playing); });
    wait_for_waiting_senders(sender, 2);
    clear_playing(playing, sender);
  }
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(first.error().chunk, chunk_of(100.0f));
  EXPECT_EQ(second.error().chunk, chunk_of(200.0f));
  EXPECT_EQ(receive_all(receiver).size(), kOutputQueueCapacity);
}

TEST(OutputQueueTest, ReleasedReceiverFailsSendsAtOnceAndWhileWaiting) {
  std::atomic<bool> playing{true};
  {
    auto [sender, receiver] = make_output_queue();
    { [[maybe_unused]] OutputReceiver gone = std::move(receiver); }
    const SendResult result = sender.send(chunk_of(1.0f), playing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chunk, chunk_of(1.0f));
  }
  {
    // The queue is full when its receiver goes; what it holds is freed with
    // the last sending end.
    auto [sender, receiver] = make_output_queue();
    fill_queue(sender, playing);
    SendResult result;
    {
      std::jthread writer([&] { result = sender.send(chunk_of(100.0f), playing); });
      wait_for_waiting_senders(sender, 1);
      // Assigning over the receiver releases the queue it held.
      receiver = make_output_queue().receiver;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chunk, chunk_of(100.0f));
    EXPECT_FALSE(receiver.try_receive().has_value());
  }
}

using Clock = std::chrono::steady_clock;

TEST(OutputQueueTest, TimedSendRefusesWithTheReasonWithoutWaiting) {
  struct Case {
    const char* name;
    bool full;
    bool playing;
    bool receiver_released;
    std::optional<SendRefusalReason> refusal;  // nothing: the chunk is queued
  };
  const Case cases[] = {
      {"room, deadline passed", false, true, false, std::nullopt},
      {"room, playing clear", false, false, false, std::nullopt},
      {"full, deadline passed", true, true, false, SendRefusalReason::TimedOut},
      {"full, playing clear", true, false, false, SendRefusalReason::Stopped},
      {"receiver released", false, true, true, SendRefusalReason::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> playing{true};
    auto [sender, receiver] = make_output_queue();
    if (c.full) fill_queue(sender, playing);
    playing = c.playing;
    if (c.receiver_released) receiver = make_output_queue().receiver;
    const std::size_t queued_before = c.full ? kOutputQueueCapacity : 0;

    auto result =
        sender.send_until(chunk_of(9.0f), playing, Clock::now() - std::chrono::seconds(1));
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(receive_all(receiver).size(), queued_before + 1);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, *c.refusal);
    EXPECT_EQ(result.error().chunk, chunk_of(9.0f));
    EXPECT_EQ(receive_all(receiver).size(), c.receiver_released ? 0 : queued_before);
    EXPECT_EQ(sender.waiter_count(), 0u);
  }
}

TEST(OutputQueueTest, WaitingTimedSendEndsOnRoomStopCloseOrItsDeadline) {
  struct Case {
    const char* name;
    // Run while the sender waits; nothing: let the deadline pass.
    std::function<void(OutputSender&, OutputReceiver&, std::atomic<bool>&)> action;
    std::optional<SendRefusalReason> refusal;
    std::chrono::milliseconds wait_for;
  };
  const Case cases[] = {
      {"room made",
       [](auto&, OutputReceiver& receiver, auto&) { ASSERT_TRUE(receiver.try_receive()); },
       std::nullopt, std::chrono::hours(1)},
      {"playing cleared",
       [](OutputSender& sender, auto&, std::atomic<bool>& playing) {
         clear_playing(playing, sender);
       },
       SendRefusalReason::Stopped, std::chrono::hours(1)},
      // An ending stream makes room too (a render call that discards the
      // queue): what would go in then never plays.
      {"playing cleared, then room made before the sender looks",
       [](auto&, OutputReceiver& receiver, std::atomic<bool>& playing) {
         playing.store(false);
         ASSERT_TRUE(receiver.try_receive());
       },
       SendRefusalReason::Stopped, std::chrono::hours(1)},
      {"receiver released",
       [](auto&, OutputReceiver& receiver, auto&) { receiver = make_output_queue().receiver; },
       SendRefusalReason::Closed, std::chrono::hours(1)},
      {"deadline passed", nullptr, SendRefusalReason::TimedOut, std::chrono::milliseconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> playing{true};
    auto [sender, receiver] = make_output_queue();
    fill_queue(sender, playing);
    SendResult result;
    {
      std::jthread writer([&] {
        result = sender.send_until(chunk_of(100.0f), playing, Clock::now() + c.wait_for);
      });
      if (c.action) {
        wait_for_waiting_senders(sender, 1);
        c.action(sender, receiver, playing);
      }
    }
    EXPECT_EQ(sender.waiter_count(), 0u);
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value());
      const std::vector<OutputChunk> rest = receive_all(receiver);
      ASSERT_EQ(rest.size(), kOutputQueueCapacity);
      EXPECT_EQ(rest.back(), chunk_of(100.0f));
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, *c.refusal);
    EXPECT_EQ(result.error().chunk, chunk_of(100.0f));
  }
}

// Finished chunks come back through the queue: the receiving end neither
// frees nor allocates, and the senders free them on their next send.
TEST(OutputQueueTest, GivenBackStorageIsFreedBySendersNeverByTheReceiver) {
  using testing::audit_counts;
  using testing::AuditCounts;
  using testing::AuditScope;
  using testing::reset_audit_counts;
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  // Every chunk the queue can have out at once: all cells full, the receiver
  // holding one more.
  for (std::size_t i = 0; i <= kOutputQueueCapacity; ++i) {
    ASSERT_TRUE(sender.send(Samples(64, 1.0f), playing).has_value());
    if (i == 0) {
      auto held = receiver.try_receive();
      ASSERT_TRUE(held.has_value());
      receiver.give_back(std::move(std::get<Samples>(*held)));
    }
  }
  reset_audit_counts();
  {
    AuditScope audio_thread;
    while (auto chunk = receiver.try_receive()) {
      receiver.give_back(std::move(std::get<Samples>(*chunk)));
    }
  }
  const AuditCounts receiving = audit_counts();
  EXPECT_EQ(receiving.memory, testing::MemoryUse{});

  // The marker's send frees the 32 chunks given back meanwhile; the first
  // was freed by the send after it was given back.
  reset_audit_counts();
  {
    AuditScope sending;
    ASSERT_TRUE(sender.send(DrainMarker{}, playing).has_value());
  }
  EXPECT_EQ(audit_counts().memory.frees, kOutputQueueCapacity);
  reset_audit_counts();
  {
    AuditScope sending;
    sender.free_returned();
  }
  EXPECT_EQ(audit_counts().memory.frees, 0u);
}

// The weight of a queue: a chunk's storage counts from its send until it is
// freed, by the next send after it was played or by the receiving end's end.
TEST(OutputQueueTest, HeldBytesCountEachChunkFromItsSendUntilItsStorageIsFreed) {
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  ASSERT_TRUE(sender.send(Samples(64, 1.0f), playing).has_value());
  ASSERT_TRUE(sender.send(kMarker, playing).has_value());
  ASSERT_TRUE(sender.send(Samples(100, 2.0f), playing).has_value());
  EXPECT_EQ(sender.held_bytes(), 164 * sizeof(float));

  auto played = receiver.try_receive();
  ASSERT_TRUE(played.has_value());
  receiver.give_back(std::move(std::get<Samples>(*played)));
  EXPECT_EQ(sender.held_bytes(), 164 * sizeof(float));  // given back, not yet freed
  sender.free_returned();
  EXPECT_EQ(sender.held_bytes(), 100 * sizeof(float));

  { [[maybe_unused]] const OutputReceiver released = std::move(receiver); }
  EXPECT_EQ(sender.held_bytes(), 0u);  // the marker and the last chunk went with it
}

TEST(OutputQueueTest, ManyProducersDeliverEveryChunkOnceInTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kChunksEach = 2000;  // every fourth one a marker
  // Odd producers send with a deadline that passes whenever the queue is
  // full (at once, or after a short wait), and send the chunk handed back
  // again: a timed-out send must leave nothing queued.
  const auto send_one = [](const OutputSender& own, int p, OutputChunk chunk,
                           const std::atomic<bool>& playing) {
    if (p % 2 == 0) return own.send(std::move(chunk), playing);
    const auto wait = std::chrono::microseconds(p == 1 ? 0 : 50);
    for (;;) {
      auto sent = own.send_until(std::move(chunk), playing, Clock::now() + wait);
      if (sent || sent.error().reason != SendRefusalReason::TimedOut) return sent;
      chunk = std::move(sent.error().chunk);
    }
  };
  std::atomic<bool> playing{true};
  auto [sender, receiver] = make_output_queue();
  std::vector<int> last_index(kProducers, -1);
  std::vector<int> samples_chunks(kProducers, 0);
  int markers = 0;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&playing, &send_one, p, own = sender] {
        for (int i = 0; i < kChunksEach; ++i) {
          OutputChunk chunk = DrainMarker{};
          if (i % 4 != 3) chunk = Samples{static_cast<float>(p), static_cast<float>(i)};
          ASSERT_TRUE(send_one(own, p, std::move(chunk), playing).has_value());
        }
      });
    }
    for (int received = 0; received < kProducers * kChunksEach;) {
      std::optional<OutputChunk> chunk = receiver.try_receive();
      if (!chunk) {
        std::this_thread::yield();
        continue;
      }
      ++received;
      const auto* samples = std::get_if<Samples>(&*chunk);
      if (samples == nullptr) {
        ++markers;
        continue;
      }
      const auto producer = static_cast<std::size_t>((*samples)[0]);
      const int index = static_cast<int>((*samples)[1]);
      EXPECT_GT(index, last_index[producer]);
      last_index[producer] = index;
      ++samples_chunks[producer];
    }
  }
  EXPECT_FALSE(receiver.try_receive().has_value());
  EXPECT_EQ(markers, kProducers * kChunksEach / 4);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(samples_chunks[p], kChunksEach * 3 / 4);
}

}  // namespace
}  // namespace orvane
