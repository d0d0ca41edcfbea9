// The sliced waits of the asynchronous writes and drains, on hand-stepped
// devices: each slice ends by its deadline with the work handed back, and
// the work continues where it stopped in the next slice.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "playback/output_stream.h"
#include "playback/queue_writes.h"
#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using std::chrono::steady_clock;
using testing::scenario_of;
using testing::speaker;

constexpr std::size_t kBufferSamples = 512;  // 256 stereo frames

AudioDeviceID the_speaker() { return VirtualAudioSystem::device_id(0); }

Scenario one_speaker() {
  Scenario scenario = scenario_of({speaker(u"s0", u"S0")});
  scenario.devices[0].buffer_frame_size_range = {256, 256};
  return scenario;
}

std::vector<float> ramp(float first, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = first + static_cast<float>(i);
  return samples;
}

// Past already: a slice that may not wait at all.
SliceDeadline now() { return steady_clock::now(); }
// Far enough that only the device or the stream's end can end the slice.
SliceDeadline far() { return steady_clock::now() + std::chrono::minutes(5); }

bool is_closed(const EngineResult<SliceSend>& sent) {
  return !sent && sent.error().is<EngineError::SpeakerStreamClosed>();
}
bool is_queued(const EngineResult<SliceSend>& sent) {
  return sent && std::holds_alternative<SamplesQueued>(*sent);
}

void wait_for_waiting_senders(const OutputQueueHandle& queue, std::size_t count) {
  while (queue.chunk_sender.waiting_sender_count() != count) std::this_thread::yield();
}

// A started stream on a hand-stepped speaker; the stream goes before its system.
struct Speaker {
  std::shared_ptr<VirtualAudioSystem> system;
  std::unique_ptr<OutputStream> stream;
  OutputQueueHandle queue;

  void step(std::size_t cycles = 1) const { system->step(the_speaker(), cycles); }

  // Whole-buffer chunks, so that each step of the device takes one.
  void fill_queue() const {
    for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
      ASSERT_TRUE(send_samples(queue, ramp(float(1 + i * kBufferSamples), kBufferSamples)));
    }
  }
  void stop() const { clear_playing(*queue.playing, queue.chunk_sender); }
};

class PlaybackSlicesTest : public testing::VirtualAudioTest {
 protected:
  Speaker open_speaker() {
    auto system = use(one_speaker(), IoClock::HandStepped);
    OutputConfig config;
    config.sample_rate = 48000;
    config.channels = 2;
    config.audio_device_id = the_speaker();
    auto opened = open_playback_stream(config);
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    OutputQueueHandle queue = (*opened)->handle();
    return Speaker{std::move(system), std::move(*opened), std::move(queue)};
  }
};

TEST_F(PlaybackSlicesTest, ASendThatFindsNoRoomHandsItsSamplesBackUntilTheDeviceMakesRoom) {
  Speaker speaker = open_speaker();
  const OutputQueueHandle& queue = speaker.queue;
  speaker.fill_queue();
  const std::vector<float> samples = ramp(-500.0f, 300);
  auto sent = send_samples_until(queue, samples, now());
  ASSERT_TRUE(sent.has_value());
  ASSERT_TRUE(std::holds_alternative<QueueStillFull>(*sent));
  EXPECT_EQ(std::get<QueueStillFull>(*sent).samples, samples);
  EXPECT_EQ(queue.chunk_sender.waiting_sender_count(), 0u);

  // The next slice goes on with what came back, and waits for room.
  EngineResult<SliceSend> next;
  {
    std::jthread writer([&] {
      next = send_samples_until(queue, std::move(std::get<QueueStillFull>(*sent).samples), far());
    });
    wait_for_waiting_senders(queue, 1);
    speaker.step();
  }
  EXPECT_TRUE(is_queued(next));
  // A past deadline still queues samples that fit.
  speaker.step();
  EXPECT_TRUE(is_queued(send_samples_until(queue, ramp(1.0f, 4), now())));
}

struct SliceSendCase {
  const char* what;
  bool full;
  bool stopped;
  bool closed;
  std::size_t samples;
  bool queued;  // otherwise closed
};

TEST_F(PlaybackSlicesTest, ASendWithinASliceTellsQueuedFromClosed) {
  const SliceSendCase cases[] = {
      {"room", false, false, false, 8, true},
      {"no samples on a stopped stream", true, true, false, 0, true},
      {"stopped, with room", false, true, false, 8, false},
      {"stopped, full", true, true, false, 8, false},
      {"closed", false, false, true, 8, false},
  };
  for (const SliceSendCase& c : cases) {
    SCOPED_TRACE(c.what);
    Speaker speaker = open_speaker();
    if (c.full) speaker.fill_queue();
    if (c.stopped) speaker.stop();
    if (c.closed) speaker.stream.reset();
    auto sent = send_samples_until(speaker.queue, ramp(1.0f, c.samples), far());
    EXPECT_EQ(is_queued(sent), c.queued);
    EXPECT_EQ(is_closed(sent), !c.queued);
  }
}

TEST_F(PlaybackSlicesTest, ASliceWaitingForRoomEndsWhenTheStreamEnds) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "stopped");
    Speaker speaker = open_speaker();
    speaker.fill_queue();
    EngineResult<SliceSend> sent;
    {
      std::jthread writer([&] { sent = send_samples_until(speaker.queue, ramp(1.0f, 8), far()); });
      wait_for_waiting_senders(speaker.queue, 1);
      if (close) {
        speaker.stream.reset();
      } else {
        speaker.stop();
      }
    }
    EXPECT_TRUE(is_closed(sent));
  }
}

TEST_F(PlaybackSlicesTest, ASlicedDrainTakesOneTicketAndEndsOnceItsMarkerIsCounted) {
  Speaker speaker = open_speaker();
  const OutputQueueHandle& queue = speaker.queue;
  speaker.fill_queue();
  SlicedDrain drain;
  EXPECT_EQ(drain.run_until(queue, now()), SlicedDrain::Step::MarkerWaiting);
  EXPECT_EQ(drain.run_until(queue, now()), SlicedDrain::Step::MarkerWaiting);
  speaker.step();  // room for the marker
  EXPECT_EQ(drain.run_until(queue, now()), SlicedDrain::Step::Polling);
  speaker.step(kOutputQueueCapacity - 1);  // the last chunk; the marker stays queued
  EXPECT_EQ(drain.run_until(queue, now()), SlicedDrain::Step::Polling);
  EXPECT_EQ(queue.drains_completed->load(), 0u);
  speaker.step();
  EXPECT_EQ(drain.run_until(queue, now()), SlicedDrain::Step::Done);
  EXPECT_EQ(queue.drain_requests->load(), 1u);
  EXPECT_EQ(queue.drains_completed->load(), 1u);

  // A slice that may wait polls until the device counts the marker.
  SlicedDrain waiting;
  SlicedDrain::Step step = SlicedDrain::Step::MarkerWaiting;
  {
    std::jthread poller([&] { step = waiting.run_until(queue, far()); });
    while (queue.drain_requests->load() != 2) std::this_thread::yield();
    while (queue.drains_completed->load() != 2) speaker.step();
  }
  EXPECT_EQ(step, SlicedDrain::Step::Done);
}

TEST_F(PlaybackSlicesTest, ASlicedDrainEndsWhenTheStreamCanNoLongerPlay) {
  struct Case {
    const char* what;
    bool marker_in_first;  // the marker is queued before the stream ends
    bool close;
  };
  const Case cases[] = {
      {"stopped while the marker waits", false, false},
      {"closed while the marker waits", false, true},
      {"stopped while it polls", true, false},
      {"closed while it polls", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Speaker speaker = open_speaker();
    speaker.fill_queue();
    SlicedDrain drain;
    if (c.marker_in_first) speaker.step();
    EXPECT_EQ(drain.run_until(speaker.queue, now()),
              c.marker_in_first ? SlicedDrain::Step::Polling : SlicedDrain::Step::MarkerWaiting);
    if (c.close) {
      speaker.stream.reset();
    } else {
      speaker.stop();
    }
    EXPECT_EQ(drain.run_until(speaker.queue, far()), SlicedDrain::Step::Done);
    EXPECT_EQ(speaker.queue.drain_requests->load(), 1u);
  }
}

}  // namespace
}  // namespace orvane
