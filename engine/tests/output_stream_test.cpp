#include "playback/output_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "faulty_core_audio.h"
#include "platform/core_audio_access.h"
#include "platform/stream_errors.h"
#include "platform/virtual/wav_file.h"
#include "playback/queue_waits.h"
#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyCoreAudio;
using testing::scenario_of;
using testing::speaker;

constexpr std::size_t kBufferSamples = 512;  // 256 stereo frames
const std::string kDeviceGone(kDeviceNotAvailableText);

AudioDeviceID device(std::size_t index) { return VirtualAudioSystem::device_id(index); }

OutputConfig config_on(AudioDeviceID id) {
  OutputConfig config;
  config.sample_rate = 48000;
  config.channels = 2;
  config.audio_device_id = id;
  return config;
}

// Device 0 is the default output device, device 1 is not; both play
// 256-frame buffers.
Scenario two_speakers() {
  Scenario scenario = scenario_of({speaker(u"s0", u"S0"), speaker(u"s1", u"S1")});
  for (ScenarioDevice& d : scenario.devices) d.buffer_frame_size_range = {256, 256};
  return scenario;
}

// first, first + 1, ...: every sample tells where it came from.
std::vector<float> ramp(float first, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = first + static_cast<float>(i);
  return samples;
}

bool is_closed(const EngineResult<void>& result) {
  return !result.has_value() && result.error().is<EngineError::SpeakerStreamClosed>();
}

// Senders waiting for room and drains waiting for their count alike.
void wait_for_waiters(const OutputQueueHandle& queue, std::size_t count) {
  while (queue.chunk_sender.waiter_count() != count) std::this_thread::yield();
}

void wait_for_queued(const OutputQueueHandle& queue, std::size_t count) {
  while (queue.chunk_sender.queued_count() != count) std::this_thread::yield();
}

void fill_queue(const OutputQueueHandle& queue) {
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
    ASSERT_TRUE(send_samples(queue, ramp(float(i), 8)).has_value());
  }
}

class PlaybackStreamTest : public testing::VirtualAudioTest {
 protected:
  std::shared_ptr<VirtualAudioSystem> stepped(Scenario scenario) {
    return use(std::move(scenario), IoClock::HandStepped);
  }
};

TEST_F(PlaybackStreamTest, ChunksReachTheDeviceInOrderAndAFullQueueWaitsForIt) {
  const std::string record = testing::temp_path("orvane_playback_stream.wav");
  Scenario scenario = two_speakers();
  scenario.devices[0].record = record;
  auto system = stepped(std::move(scenario));
  auto opened = start_output_stream(config_on(device(0)));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::unique_ptr<OutputStream> stream = std::move(*opened);
  const OutputQueueHandle queue = stream->handle();
  EXPECT_TRUE(stream->is_playing());
  EXPECT_EQ(queue.drains_completed->load(), 0u);

  // One buffer's worth per chunk, so that each step takes exactly one.
  std::vector<float> expected;
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
    std::vector<float> chunk = ramp(float(i * kBufferSamples + 1), kBufferSamples);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    ASSERT_TRUE(send_samples(queue, std::move(chunk)).has_value());
  }
  EngineResult<void> late;
  {
    std::jthread writer([&] { late = send_samples(queue, ramp(-1000.0f, 300)); });
    wait_for_waiters(queue, 1);
    system->step(device(0));  // takes the first chunk: room for the waiting one
  }
  ASSERT_TRUE(late.has_value());
  const std::vector<float> tail = ramp(-1000.0f, 300);
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected.resize(expected.size() + kBufferSamples - tail.size(), 0.0f);  // the queue ran dry
  expected.resize(expected.size() + kBufferSamples, 0.0f);                // and stays dry
  system->step(device(0), kOutputQueueCapacity + 1);
  stream.reset();

  EXPECT_EQ(system->unit_count(), 0u);
  EXPECT_EQ(system->listener_count(), 0u);
  const auto wav = read_wav(record);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(wav->channels, 2u);
  EXPECT_EQ(wav->sample_rate, 48000u);
  EXPECT_EQ(wav->samples, expected);
}

TEST_F(PlaybackStreamTest, ADrainEndsOnceTheRenderCallbackHasCountedItsMarker) {
  auto system = stepped(two_speakers());
  auto opened = start_output_stream(config_on(device(0)));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const OutputQueueHandle queue = (*opened)->handle();
  // The chunk needs two buffers, so its marker is counted during the second.
  ASSERT_TRUE(send_samples(queue, ramp(1.0f, kBufferSamples + 10)).has_value());
  std::jthread drain([&] { drain_queue(queue); });
  wait_for_queued(queue, 2);  // the marker is in behind the chunk
  system->step(device(0));
  EXPECT_EQ(queue.drains_completed->load(), 0u);
  system->step(device(0));
  drain.join();
  EXPECT_EQ(queue.drains_completed->load(), 1u);
  EXPECT_TRUE((*opened)->is_playing());
}

struct OpenFault {
  const char* what;
  Fault fault;
  std::string text;
};

TEST_F(PlaybackStreamTest, AFailedOpenReportsTheLayersTextAndLeavesNothingBehind) {
  const OpenFault cases[] = {
      {"no unit", {Call::NewInstance, 0, kAudioHardwareBadDeviceError}, kDeviceGone},
      {"render callback",
       {Call::SetUnitProperty, kAudioUnitProperty_SetRenderCallback, kAudioUnitErr_InvalidScope},
       kDeviceGone},
      {"stream format",
       {Call::SetUnitProperty, kAudioUnitProperty_StreamFormat,
        static_cast<OSStatus>(four_cc("!dat"))},
       std::string(kConfigurationNotSupportedText)},
      {"start", {Call::Start, 0, kAudioUnitErr_NoConnection}, kDeviceGone},
  };
  for (const OpenFault& c : cases) {
    SCOPED_TRACE(c.what);
    auto system = std::make_shared<VirtualAudioSystem>(two_speakers(), IoClock::HandStepped);
    install_core_audio(std::make_shared<FaultyCoreAudio>(system, c.fault));
    auto opened = start_output_stream(config_on(device(1)));
    ASSERT_FALSE(opened.has_value());
    ASSERT_TRUE(opened.error().is<EngineError::StreamOpenFailed>());
    EXPECT_EQ(opened.error().message(), "Failed to open audio stream: " + c.text);
    EXPECT_EQ(system->unit_count(), 0u);
    EXPECT_EQ(system->listener_count(), 0u);
  }
}

TEST_F(PlaybackStreamTest, AnOpenOnADeviceThatIsGoneFails) {
  Scenario scenario = two_speakers();
  scenario.devices[1].lost_after_ms = 0;
  auto system = stepped(std::move(scenario));
  auto first = start_output_stream(config_on(device(1)));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ::testing::internal::CaptureStderr();
  system->step(device(1));
  const OutputQueueHandle queue = (*first)->handle();
  while (queue.playing->load()) std::this_thread::yield();
  ::testing::internal::GetCapturedStderr();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = start_output_stream(config_on(device(1)));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "Failed to open audio stream: " + kDeviceGone);
  }
  EXPECT_EQ(system->unit_count(), 1u);  // the lost stream's, until it is closed
  first->reset();
  EXPECT_EQ(system->unit_count(), 0u);
}

struct LossCase {
  const char* what;
  std::size_t target;
  std::string line;
};

// Both routes end every wait on the stream: the line's and the silent one.
TEST_F(PlaybackStreamTest, LossOfTheDeviceClearsPlayingAndReleasesAWaitingWriter) {
  const LossCase cases[] = {
      {"not the default output device", 1, "orvane: audio output error: " + kDeviceGone + "\n"},
      {"the default output device", 0, ""},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario = two_speakers();
    scenario.devices[c.target].lost_after_ms = 0;  // at the first cycle, before it renders
    auto system = stepped(std::move(scenario));
    auto opened = start_output_stream(config_on(device(c.target)));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const OutputQueueHandle queue = (*opened)->handle();
    fill_queue(queue);
    EngineResult<void> waited;
    ::testing::internal::CaptureStderr();
    {
      std::jthread writer([&] { waited = send_samples(queue, ramp(100.0f, 8)); });
      wait_for_waiters(queue, 1);
      system->step(device(c.target));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(is_closed(waited));
    EXPECT_FALSE((*opened)->is_playing());
    // Later writes fail at once, and a drain on the full queue does not wait.
    EXPECT_TRUE(is_closed(send_samples(queue, ramp(200.0f, 8))));
    EXPECT_TRUE(send_samples(queue, {}).has_value());
    drain_queue(queue);
  }
}

TEST_F(PlaybackStreamTest, ARenderPathFailurePrintsItsLineAndTheStreamGoesQuiet) {
  const std::string record = testing::temp_path("orvane_playback_timebase.wav");
  Scenario scenario = two_speakers();
  scenario.devices[1].record = record;
  scenario.devices[1].timebase_fails_after_ms = 5;  // the second buffer's clock read
  auto system = stepped(std::move(scenario));
  auto opened = start_output_stream(config_on(device(1)));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const OutputQueueHandle queue = (*opened)->handle();
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_samples(queue, ramp(float(1 + i * kBufferSamples), kBufferSamples)));
  }
  ASSERT_TRUE(queue.chunk_sender.send(DrainMarker{}, *queue.playing).has_value());  // a marker
  ::testing::internal::CaptureStderr();
  system->step(device(1), 3);
  EXPECT_FALSE((*opened)->is_playing());
  // The buffer after the failure found `playing` clear: the rest was
  // dropped, its marker counted.
  EXPECT_EQ(queue.drains_completed->load(), 1u);
  EXPECT_TRUE(is_closed(send_samples(queue, ramp(0.5f, 4))));
  opened->reset();  // the line is written by then
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("orvane: audio output error: A backend-specific error has occurred: ", 0),
            0u)
      << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto wav = read_wav(record);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  std::vector<float> expected = ramp(1.0f, kBufferSamples);
  expected.resize(3 * kBufferSamples, 0.0f);
  EXPECT_EQ(wav->samples, expected);
}

// Closing clears `playing` before the device stream goes, then the receiving
// end goes with the device stream: every wait on the stream ends.
TEST_F(PlaybackStreamTest, ClosingEndsAWaitingWriterAndADrainThatPolls) {
  auto system = stepped(two_speakers());
  auto opened = start_output_stream(config_on(device(0)));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::unique_ptr<OutputStream> stream = std::move(*opened);
  const OutputQueueHandle queue = stream->handle();

  // Whole-buffer chunks, so that one step takes one chunk. The drain's
  // marker waits for that room; then the queue is full again behind it and
  // nothing steps the device any more, so the marker is never counted.
  for (std::size_t i = 0; i < kOutputQueueCapacity; ++i) {
    ASSERT_TRUE(send_samples(queue, ramp(float(i), kBufferSamples)).has_value());
  }
  std::jthread drain([&] { drain_queue(queue); });
  wait_for_waiters(queue, 1);
  system->step(device(0));
  wait_for_queued(queue, kOutputQueueCapacity);  // the marker is in; the drain waits for its count
  EngineResult<void> waited;
  std::jthread writer([&] { waited = send_samples(queue, ramp(100.0f, 8)); });
  wait_for_waiters(queue, 2);  // the drain and the writer

  stream.reset();
  writer.join();
  drain.join();
  EXPECT_TRUE(is_closed(waited));
  EXPECT_FALSE(queue.playing->load());
  EXPECT_EQ(queue.drains_completed->load(), 0u);
  EXPECT_EQ(system->unit_count(), 0u);
  // The handle outlives the stream: its sends fail, its drains end at once.
  EXPECT_TRUE(is_closed(send_samples(queue, ramp(1.0f, 4))));
  drain_queue(queue);
}

// Closing frees every chunk the stream held: queued, played, and the rest of
// the one being played, so that the stream weighs nothing afterwards.
TEST_F(PlaybackStreamTest, ClosingFreesEveryChunkItHeld) {
  auto system = stepped(two_speakers());
  auto opened = start_output_stream(config_on(device(0)));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::unique_ptr<OutputStream> stream = std::move(*opened);
  const OutputQueueHandle queue = stream->handle();
  ASSERT_TRUE(send_samples(queue, ramp(1.0f, 100)).has_value());
  ASSERT_TRUE(send_samples(queue, ramp(1.0f, kBufferSamples + 88)).has_value());
  ASSERT_TRUE(send_samples(queue, ramp(1.0f, 8)).has_value());
  system->step(device(0));  // the first played, the second partly, the third queued
  EXPECT_EQ(stream->chunk_sender.held_bytes(), (100 + kBufferSamples + 88 + 8) * sizeof(float));

  close_output_stream(*stream);
  EXPECT_EQ(stream->chunk_sender.held_bytes(), 0u);
}

// Markers are numbered as they go in, so that a drain given up before its
// marker is queued, or after, leaves nothing for a later drain to wait on.
TEST_F(PlaybackStreamTest, ADrainGivenUpLeavesLaterDrainsTheirOwnCounts) {
  struct Case {
    const char* when;
    std::size_t chunks_before;  // whole-buffer chunks queued before the drain
  };
  const Case cases[] = {
      {"while its marker waits for room", kOutputQueueCapacity},
      {"after its marker is queued", kOutputQueueCapacity - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    auto system = stepped(two_speakers());
    auto opened = start_output_stream(config_on(device(0)));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const OutputQueueHandle queue = (*opened)->handle();
    for (std::size_t i = 0; i < c.chunks_before; ++i) {
      ASSERT_TRUE(send_samples(queue, ramp(float(i), kBufferSamples)).has_value());
    }
    drain_queue(queue, [] { return false; });
    EXPECT_EQ(queue.chunk_sender.queued_count(), kOutputQueueCapacity);

    system->step(device(0), kOutputQueueCapacity);  // everything plays out
    ASSERT_EQ(queue.chunk_sender.queued_count(), 0u);
    std::jthread later([&] { drain_queue(queue); });
    wait_for_queued(queue, 1);
    system->step(device(0));
    later.join();  // returns: its marker was counted
    EXPECT_EQ(queue.drains_completed->load(), c.chunks_before < kOutputQueueCapacity ? 2u : 1u);
  }
}

}  // namespace
}  // namespace orvane
