// The playback session on hand-stepped virtual speakers: the lazy open, the
// asynchronous requests that settle at once or wait on the session's waiter
// in the order they were made, how stop(), the session's end and an ending
// environment end those waits, and blocking waits that are given up.
#include "playback/playback_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/virtual/wav_file.h"
#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::scenario_of;
using testing::speaker;

constexpr std::size_t kBufferSamples = 512;  // 256 stereo frames

AudioDeviceID device(std::size_t index) { return VirtualAudioSystem::device_id(index); }

OpenedOutput opened_on(AudioDeviceID id) {
  OpenedOutput opened;
  opened.config.sample_rate = 48000;
  opened.config.channels = 2;
  opened.config.audio_device_id = id;
  opened.format = SampleFormat::Float32;
  return opened;
}

// The float32 bytes of `count` samples of `value`.
std::vector<std::uint8_t> bytes_of(std::size_t count, float value = 0.25f) {
  std::vector<std::uint8_t> bytes(count * sizeof(float));
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&bytes[i * 4], &value, sizeof value);
  return bytes;
}

// The outcomes the waiter hands on, in the order it hands them.
class Outcomes {
 public:
  PlaybackWaiter::Done record(std::string name) {
    return [this, name = std::move(name)](EngineResult<void> outcome) {
      std::lock_guard lock(mutex_);
      entries_.push_back(name + (outcome ? " ok" : " closed"));
      changed_.notify_all();
    };
  }

  // Waits until `count` have been handed on.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entries_.size() >= count; });
    return entries_;
  }

  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class PlaybackSessionTest : public testing::VirtualAudioTest {
 protected:
  void SetUp() override {
    Scenario scenario = scenario_of({speaker(u"s0", u"S0")});
    scenario.devices[0].buffer_frame_size_range = {256, 256};
    system_ = use(std::move(scenario), IoClock::HandStepped);
  }

  // A handle on the session's stream, through the request of a drain.
  static OutputQueueHandle queue_of(const PlaybackSession& session) {
    return *session.drain_request().queue;
  }

  // Fills the queue with whole-buffer chunks, each taken by one step.
  static void fill(PlaybackSession& session) {
    for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
      auto request = session.write_request(bytes_of(kBufferSamples));
      ASSERT_TRUE(request.has_value());
      auto outcome = carry_out_at_once(*request);
      ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    }
  }

  static void wait_for_waiters(const OutputQueueHandle& queue, std::size_t count) {
    while (queue.chunk_sender.waiter_count() != count) std::this_thread::yield();
  }

  void step(std::size_t cycles = 1) { system_->step(device(0), cycles); }

  std::shared_ptr<VirtualAudioSystem> system_;
};

TEST_F(PlaybackSessionTest, TheFirstWriteThatHoldsBytesOpensTheStream) {
  PlaybackSession session(opened_on(device(0)));
  ASSERT_TRUE(session.write({}, {}).has_value());
  auto empty = session.write_request({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->queue.has_value());
  EXPECT_FALSE(session.is_playing());
  EXPECT_EQ(system_->unit_count(), 0u);

  // Three bytes form no float: the stream opens, nothing is queued.
  ASSERT_TRUE(session.write(bytes_of(1), {}).has_value() &&
              session.write(std::vector<std::uint8_t>(3, 1), {}).has_value());
  EXPECT_TRUE(session.is_playing());
  EXPECT_EQ(queue_of(session).chunk_sender.queued_count(), 1u);

  session.stop();
  EXPECT_FALSE(session.is_playing());
  EXPECT_FALSE(session.drain_request().queue.has_value());
  EXPECT_EQ(system_->unit_count(), 0u);
  ASSERT_TRUE(session.write(bytes_of(4), {}).has_value());
  EXPECT_EQ(queue_of(session).drains_completed->load(), 0u);  // a new stream, new counts
}

TEST_F(PlaybackSessionTest, RequestsThatMustWaitAreCarriedOutInTheOrderTheyWereMade) {
  PlaybackSession session(opened_on(device(0)));
  fill(session);
  const OutputQueueHandle queue = queue_of(session);

  auto write = session.write_request(bytes_of(kBufferSamples, 0.5f));
  ASSERT_TRUE(write.has_value());
  EXPECT_FALSE(carry_out_at_once(*write).has_value());  // the queue is full
  PlaybackRequest drain = session.drain_request();
  EXPECT_FALSE(carry_out_at_once(drain).has_value());  // a marker is still to count

  Outcomes outcomes;
  ASSERT_TRUE(session.hand_to_waiter(std::move(*write), outcomes.record("write")).has_value());
  ASSERT_TRUE(session.hand_to_waiter(std::move(drain), outcomes.record("drain")).has_value());
  wait_for_waiters(queue, 1);
  step();  // room for the write
  EXPECT_EQ(outcomes.wait_for(1), std::vector<std::string>{"write ok"});
  // Then the drain's marker goes in behind the write and is counted once
  // everything before it has played.
  while (queue.drains_completed->load() == 0) step();
  EXPECT_EQ(outcomes.wait_for(2), (std::vector<std::string>{"write ok", "drain ok"}));
}

TEST_F(PlaybackSessionTest, StopEndsEveryWaitAndTheWaitsNeverTouchTheNextStream) {
  PlaybackSession session(opened_on(device(0)));
  fill(session);
  const OutputQueueHandle old_queue = queue_of(session);
  Outcomes outcomes;
  for (const char* name : {"first", "second"}) {
    auto write = session.write_request(bytes_of(8));
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(session.hand_to_waiter(std::move(*write), outcomes.record(name)).has_value());
  }
  ASSERT_TRUE(
      session.hand_to_waiter(session.drain_request(), outcomes.record("drain")).has_value());
  wait_for_waiters(old_queue, 1);

  EXPECT_GT(session.native_bytes(), 0u);

  session.stop();
  EXPECT_EQ(outcomes.now(),
            (std::vector<std::string>{"first closed", "second closed", "drain ok"}));
  EXPECT_EQ(session.native_bytes(), 0u);  // no stream, and the waiter has ended
  ASSERT_TRUE(session.write(bytes_of(8), {}).has_value());
  EXPECT_TRUE(session.is_playing());
  EXPECT_EQ(queue_of(session).chunk_sender.queued_count(), 1u);
}

TEST_F(PlaybackSessionTest, TheSessionsEndHandsOnTheOutcomeOfEveryWait) {
  Outcomes outcomes;
  {
    PlaybackSession session(opened_on(device(0)));
    fill(session);
    auto write = session.write_request(bytes_of(8));
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(session.hand_to_waiter(std::move(*write), outcomes.record("write")).has_value());
    ASSERT_TRUE(
        session.hand_to_waiter(session.drain_request(), outcomes.record("drain")).has_value());
  }
  EXPECT_EQ(outcomes.now(), (std::vector<std::string>{"write closed", "drain ok"}));
  EXPECT_EQ(system_->unit_count(), 0u);
}

TEST_F(PlaybackSessionTest, AbandonedWaitsEndAndHandOnNothing) {
  PlaybackSession session(opened_on(device(0)));
  fill(session);
  auto held = std::make_shared<int>(0);
  const auto must_not_run = [&held] {
    return [held](EngineResult<void>) { ADD_FAILURE() << "ran"; };
  };
  auto write = session.write_request(bytes_of(8));
  ASSERT_TRUE(write.has_value());
  ASSERT_TRUE(session.hand_to_waiter(std::move(*write), must_not_run()).has_value());
  ASSERT_TRUE(session.hand_to_waiter(session.drain_request(), must_not_run()).has_value());
  wait_for_waiters(queue_of(session), 1);

  session.abandon_waits();
  EXPECT_EQ(held.use_count(), 1);  // the outcomes went with their requests
  EXPECT_FALSE(session.is_playing());
  EXPECT_EQ(session.native_bytes(), 0u);
}

// What the collector is told: beside the threads, the samples queued and
// not yet freed, and those of the writes the waiter holds.
TEST_F(PlaybackSessionTest, NativeBytesWeighTheQueuedAudioAndTheWaitersWrites) {
  PlaybackSession session(opened_on(device(0)));
  ASSERT_TRUE(session.write(bytes_of(1000), {}).has_value());
  const std::size_t stream_alone = session.native_bytes() - 1000 * sizeof(float);
  ASSERT_TRUE(session.write(bytes_of(500), {}).has_value());
  EXPECT_EQ(session.native_bytes(), stream_alone + 1500 * sizeof(float));
  step(3);  // both played: their storage waits for the next send to free it
  EXPECT_EQ(session.native_bytes(), stream_alone + 1500 * sizeof(float));
  ASSERT_TRUE(session.write(bytes_of(8), {}).has_value());
  EXPECT_EQ(session.native_bytes(), stream_alone + 8 * sizeof(float));

  step();
  fill(session);
  const OutputQueueHandle queue = queue_of(session);
  const std::size_t full = session.native_bytes();
  auto write = session.write_request(bytes_of(300));
  ASSERT_TRUE(write.has_value());
  Outcomes outcomes;
  ASSERT_TRUE(session.hand_to_waiter(std::move(*write), outcomes.record("write")).has_value());
  const std::size_t with_waiter = session.native_bytes();
  EXPECT_GE(with_waiter, full + 300 * sizeof(float));
  wait_for_waiters(queue, 1);
  step();  // room: the write's samples move from the waiter into the queue
  EXPECT_EQ(outcomes.wait_for(1), std::vector<std::string>{"write ok"});
  EXPECT_EQ(session.native_bytes(), with_waiter - kBufferSamples * sizeof(float));

  session.stop();
  EXPECT_EQ(session.native_bytes(), 0u);
}

// write() and drain() ask whether to go on while they wait; told no, they
// return at once, and a write given up queues nothing.
TEST_F(PlaybackSessionTest, BlockingWaitsReturnOnceTheyAreToldToGiveUp) {
  PlaybackSession session(opened_on(device(0)));
  fill(session);
  const OutputQueueHandle queue = queue_of(session);
  int asked = 0;
  const KeepWaiting twice = [&] { return ++asked < 2; };

  ASSERT_TRUE(session.write(bytes_of(8), twice).has_value());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(queue.chunk_sender.queued_count(), kOutputQueueCapacity);

  asked = 0;
  session.drain(twice);  // its marker never finds room
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(queue.chunk_sender.queued_count(), kOutputQueueCapacity);

  step();
  asked = 0;
  session.drain(twice);  // its marker is in, but never counted: nothing steps
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(queue.chunk_sender.queued_count(), kOutputQueueCapacity);
  EXPECT_EQ(queue.drains_completed->load(), 0u);
}

TEST_F(PlaybackSessionTest, AStreamThatCannotPlayRefusesWritesAndEndsDrainsAtOnce) {
  Scenario scenario = scenario_of({speaker(u"s0", u"S0"), speaker(u"s1", u"S1")});
  scenario.devices[1].lost_after_ms = 0;  // not the default: the failed state
  system_ = use(std::move(scenario), IoClock::HandStepped);
  PlaybackSession session(opened_on(device(1)));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(session.write(bytes_of(8), {}).has_value());
  system_->step(device(1));
  while (session.is_playing()) std::this_thread::yield();
  ::testing::internal::GetCapturedStderr();

  auto write = session.write(bytes_of(8), {});
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().reason, "Speaker stream is closed");
  EXPECT_TRUE(session.write(bytes_of(0), {}).has_value());
  session.drain({});
  auto request = session.write_request(bytes_of(8));
  ASSERT_TRUE(request.has_value());
  auto at_once = carry_out_at_once(*request);
  ASSERT_TRUE(at_once.has_value());
  EXPECT_TRUE(!at_once->has_value() && at_once->error().is<EngineError::SpeakerStreamClosed>());
  PlaybackRequest drain = session.drain_request();
  auto drained = carry_out_at_once(drain);
  EXPECT_TRUE(drained.has_value() && drained->has_value());
}

// The drain's marker goes in behind the write before it; its wait for the
// count does not keep the write after it out of the queue.
TEST_F(PlaybackSessionTest, ADrainWaitingForItsCountHoldsUpNoLaterWrite) {
  PlaybackSession session(opened_on(device(0)));
  fill(session);
  const OutputQueueHandle queue = queue_of(session);
  Outcomes outcomes;
  ASSERT_TRUE(session.hand_to_waiter(session.drain_request(), outcomes.record("drain")));
  auto write = session.write_request(bytes_of(kBufferSamples, 0.5f));
  ASSERT_TRUE(write.has_value());
  ASSERT_TRUE(session.hand_to_waiter(std::move(*write), outcomes.record("write")));
  wait_for_waiters(queue, 1);

  step();  // room for the marker
  while (queue.chunk_sender.queued_count() != kOutputQueueCapacity) std::this_thread::yield();
  step();  // room for the write
  EXPECT_EQ(outcomes.wait_for(1), std::vector<std::string>{"write ok"});
  EXPECT_EQ(queue.drains_completed->load(), 0u);
  while (queue.drains_completed->load() == 0) step();
  EXPECT_EQ(outcomes.wait_for(2), (std::vector<std::string>{"write ok", "drain ok"}));
}

// write() and drain() made while an asynchronous write is with the waiter go
// behind its chunk, and drain() returns once both have played.
TEST_F(PlaybackSessionTest, BlockingCallsGoBehindWhatTheWaiterHolds) {
  const std::string record = testing::temp_path("orvane_session_order.wav");
  Scenario scenario = scenario_of({speaker(u"s0", u"S0")});
  scenario.devices[0].buffer_frame_size_range = {256, 256};
  scenario.devices[0].record = record;
  system_ = use(std::move(scenario), IoClock::HandStepped);
  {
    PlaybackSession session(opened_on(device(0)));
    fill(session);
    const OutputQueueHandle queue = queue_of(session);
    Outcomes outcomes;
    auto waiting = session.write_request(bytes_of(kBufferSamples, 0.5f));
    ASSERT_TRUE(waiting.has_value());
    ASSERT_TRUE(session.hand_to_waiter(std::move(*waiting), outcomes.record("async")));
    wait_for_waiters(queue, 1);
    std::atomic<bool> drained = false;
    std::jthread blocking([&] {
      ASSERT_TRUE(session.write(bytes_of(kBufferSamples, 0.75f), {}).has_value());
      session.drain({});
      drained = true;
    });
    step();  // room for the asynchronous write; the blocking one waits behind it
    EXPECT_EQ(outcomes.wait_for(1), std::vector<std::string>{"async ok"});
    // Everything plays out, with no step on an empty queue: the drain
    // returns once its marker, behind the last chunk, has been counted.
    while (!drained) {
      if (queue.chunk_sender.queued_count() == 0) {
        std::this_thread::yield();
        continue;
      }
      step();
    }
  }
  const auto wav = read_wav(record);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  std::vector<float> expected(kOutputQueueCapacity * kBufferSamples, 0.25f);
  expected.resize(expected.size() + kBufferSamples, 0.5f);
  expected.resize(expected.size() + kBufferSamples, 0.75f);
  std::vector<float> played = wav->samples;
  while (!played.empty() && played.back() == 0.0f) played.pop_back();
  EXPECT_EQ(played, expected);
}

}  // namespace
}  // namespace orvane
