// The playback road's render procedure on a hand-stepped speaker, through
// every path it has: long, short and straddling chunks, drain markers, an
// underrun, a stopped stream, a new buffer size, a failed clock read, and a
// waiting writer or drain woken. Once warm none of them allocates or frees;
// the RealtimeSanitizer run checks the same paths for locks, waits and
// system calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_audit.h"
#include "platform/core_audio_access.h"
#include "platform/property_reads.h"
#include "playback/output_stream.h"
#include "playback/queue_waits.h"
#include "virtual_audio_fixture.h"

namespace orvane::testing {
namespace {

constexpr std::uint32_t kFrames = 256;
constexpr std::size_t kBufferSamples = 2 * kFrames;  // stereo

AudioDeviceID speaker_id() { return VirtualAudioSystem::device_id(0); }

std::vector<float> samples(std::size_t count) { return std::vector<float>(count, 0.25f); }

class PlaybackRealtime : public VirtualAudioTest {
 protected:
  void SetUp() override { open({}); }

  void open(std::optional<double> timebase_fails_after_ms) {
    stream_.reset();
    Scenario scenario = scenario_of({speaker(u"spk", u"Speaker")});
    scenario.devices[0].buffer_frame_size_range = {64, 1024};
    scenario.devices[0].timebase_fails_after_ms = timebase_fails_after_ms;
    system_ = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    set_buffer_frames(kFrames);
    install_core_audio(std::make_shared<AuditingCoreAudio>(system_));
    OutputConfig config;
    config.sample_rate = 48000;
    config.channels = 2;
    config.audio_device_id = speaker_id();
    auto opened = start_output_stream(config);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    stream_ = std::move(*opened);
  }

  // The device's 'fsiz': the render calls from the next buffer on.
  void set_buffer_frames(std::uint32_t frames) {
    constexpr AudioObjectPropertyAddress kBufferFrames =
        property_address(kAudioDevicePropertyBufferFrameSize);
    ASSERT_EQ(system_->AudioObjectSetPropertyData(speaker_id(), &kBufferFrames, 0, nullptr,
                                                  sizeof frames, &frames),
              0);
  }

  void send(std::size_t count) { ASSERT_TRUE(send_samples(stream_->handle(), samples(count))); }
  void marker() {
    const OutputQueueHandle queue = stream_->handle();
    ASSERT_TRUE(queue.chunk_sender.send(DrainMarker{}, *queue.playing));
  }
  void step(std::size_t cycles) { system_->step(speaker_id(), cycles); }

  // One round of everything the render callback meets while playing: a long
  // chunk played across buffers, short chunks several to a buffer, markers,
  // a chunk that straddles two buffers, and an underrun. Nineteen buffers.
  void round() {
    send(10 * kBufferSamples + 7);
    marker();
    for (int i = 0; i < 6; ++i) send(kBufferSamples / 3);
    marker();
    send(kBufferSamples + kBufferSamples / 2);
    step(16);
    step(3);  // dry: silence
  }

  std::shared_ptr<VirtualAudioSystem> system_;
  std::unique_ptr<OutputStream> stream_;
};

TEST_F(PlaybackRealtime, SteadyPlaybackNeitherAllocatesNorFreesOnTheAudioThread) {
  round();  // warm-up
  reset_audit_counts();
  constexpr int kRounds = 5;
  for (int i = 0; i < kRounds; ++i) round();
  const AuditCounts counts = audit_counts();

  EXPECT_EQ(counts.scopes, kRounds * 19u);
  EXPECT_EQ(counts.memory, MemoryUse{});
  // Every marker was counted, once.
  EXPECT_EQ(stream_->handle().drains_completed->load(), 2u * (kRounds + 1));
  EXPECT_TRUE(stream_->is_playing());
}

// Buffers of another size from one call to the next, smaller and larger,
// with a long chunk pending across the change.
TEST_F(PlaybackRealtime, ANewBufferSizeNeitherAllocatesNorFrees) {
  round();
  reset_audit_counts();
  for (const std::uint32_t frames : {64u, 1024u, kFrames}) {
    SCOPED_TRACE(frames);
    send(5 * kBufferSamples + 3);
    step(1);
    set_buffer_frames(frames);
    round();
  }
  EXPECT_EQ(audit_counts().memory, MemoryUse{});
  EXPECT_TRUE(stream_->is_playing());
}

// With `playing` clear the render callback plays silence and hands back the
// pending chunk and everything queued, still counting the markers.
TEST_F(PlaybackRealtime, AStoppedStreamDiscardsItsQueueWithoutAllocatingOrFreeing) {
  round();
  const OutputQueueHandle queue = stream_->handle();
  send(10 * kBufferSamples);
  step(1);  // the rest of it is pending
  send(kBufferSamples);
  marker();
  send(kBufferSamples / 3);
  const std::uint64_t counted = queue.drains_completed->load();
  clear_playing(*queue.playing, queue.chunk_sender);
  reset_audit_counts();
  step(2);
  EXPECT_EQ(audit_counts().memory, MemoryUse{});
  EXPECT_EQ(queue.chunk_sender.queued_count(), 0u);
  EXPECT_EQ(queue.drains_completed->load(), counted + 1);
}

// The render call that makes room, or counts a drain's marker, wakes the
// thread waiting for it.
TEST_F(PlaybackRealtime, WakingAWaitingWriterOrDrainNeitherAllocatesNorFrees) {
  const OutputQueueHandle queue = stream_->handle();
  round();
  struct Case {
    const char* what;
    std::size_t queued;  // before each wait
    std::function<void()> wait;
  };
  const Case cases[] = {
      {"a drain waiting for its marker", 0, [&] { drain_queue(queue); }},
      {"a writer waiting for room", kOutputQueueCapacity,
       [&] { EXPECT_TRUE(send_samples(queue, samples(kBufferSamples))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (queue.chunk_sender.queued_count() < c.queued) send(kBufferSamples);
    reset_audit_counts();
    constexpr int kWaits = 8;
    for (int i = 0; i < kWaits; ++i) {
      std::jthread waiter(c.wait);
      while (queue.chunk_sender.waiter_count() == 0) std::this_thread::yield();
      step(1);  // takes a chunk or counts the marker, and wakes the waiter
    }
    const AuditCounts counts = audit_counts();
    EXPECT_EQ(counts.scopes, std::uint64_t{kWaits});
    EXPECT_EQ(counts.memory, MemoryUse{});
  }
}

// A host-clock failure stops the stream on the audio thread at once, still
// without memory taken or given back, and releases a writer waiting for
// room; its line is written by another thread.
TEST_F(PlaybackRealtime, AFailedClockReadStopsTheStreamOnTheAudioThreadAndReleasesAWriter) {
  open(200.0);  // the clock read of the 38th buffer fails
  round();      // warm-up: 19 buffers, then one more below
  const OutputQueueHandle queue = stream_->handle();
  // A chunk being played that outlasts the stream, and a full queue behind
  // it: the writer waits until the stream stops.
  send(40 * kBufferSamples);
  step(1);
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) send(kBufferSamples);
  EngineResult<void> waited;
  ::testing::internal::CaptureStderr();
  reset_audit_counts();
  {
    std::jthread writer([&] { waited = send_samples(queue, samples(kBufferSamples)); });
    while (queue.chunk_sender.waiter_count() == 0) std::this_thread::yield();
    for (int cycle = 0; cycle < 40 && queue.playing->load(); ++cycle) step(1);
  }
  const AuditCounts counts = audit_counts();
  EXPECT_FALSE(queue.playing->load());
  EXPECT_GT(counts.scopes, 0u);
  EXPECT_EQ(counts.memory, MemoryUse{});
  stream_.reset();  // reports the failure's line, if the watch has not yet
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("orvane: audio output error: ", 0), 0u) << line;
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(waited.error().is<EngineError::SpeakerStreamClosed>());
}

}  // namespace
}  // namespace orvane::testing
