// The playback road's render procedure in a steady run: after warm-up it
// neither allocates nor frees, whatever the queue holds (locks and waits are
// RealtimeSanitizer's to report).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_audit.h"
#include "platform/core_audio_access.h"
#include "playback/output_stream.h"
#include "playback/queue_waits.h"
#include "virtual_audio_fixture.h"

namespace orvane::testing {
namespace {

constexpr std::size_t kBufferSamples = 512;  // 256 stereo frames

AudioDeviceID speaker_id() { return VirtualAudioSystem::device_id(0); }

std::vector<float> samples(std::size_t count) { return std::vector<float>(count, 0.25f); }

class PlaybackRealtime : public VirtualAudioTest {
 protected:
  void SetUp() override { open({}); }

  void open(std::optional<double> timebase_fails_after_ms) {
    stream_.reset();
    Scenario scenario = scenario_of({speaker(u"spk", u"Speaker")});
    scenario.devices[0].buffer_frame_size_range = {256, 256};
    scenario.devices[0].timebase_fails_after_ms = timebase_fails_after_ms;
    system_ = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    install_core_audio(std::make_shared<AuditingCoreAudio>(system_));
    OutputConfig config;
    config.sample_rate = 48000;
    config.channels = 2;
    config.audio_device_id = speaker_id();
    auto opened = start_output_stream(config);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    stream_ = std::move(*opened);
  }

  void send(std::size_t count) { ASSERT_TRUE(send_samples(stream_->handle(), samples(count))); }
  void marker() {
    const OutputQueueHandle queue = stream_->handle();
    queue.drain_requests->fetch_add(1);
    ASSERT_TRUE(queue.chunk_sender.send(DrainMarker{}, *queue.playing));
  }
  void step(std::size_t cycles) { system_->step(speaker_id(), cycles); }

  // One round of everything the render callback meets: a long chunk played
  // across buffers, short chunks several to a buffer, markers, a chunk that
  // straddles two buffers, and an underrun.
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

TEST_F(PlaybackRealtime, WakingAWriterThatWaitsForRoomNeitherAllocatesNorFrees) {
  const OutputQueueHandle queue = stream_->handle();
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) send(kBufferSamples);
  step(2);
  for (std::size_t i = 0; i < 2; ++i) send(kBufferSamples);
  reset_audit_counts();
  for (int round = 0; round < 8; ++round) {
    EngineResult<void> waited;
    std::jthread writer([&] { waited = send_samples(queue, samples(kBufferSamples)); });
    while (queue.chunk_sender.waiter_count() == 0) std::this_thread::yield();
    step(1);  // takes a chunk and wakes the writer
    writer.join();
    EXPECT_TRUE(waited.has_value());
  }
  const AuditCounts counts = audit_counts();
  EXPECT_EQ(counts.scopes, 8u);
  EXPECT_EQ(counts.memory, MemoryUse{});
}

// A host-clock failure stops the stream on the audio thread at once, still
// without memory taken or given back, and releases a writer waiting for room;
// its line is written by another thread.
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
