// The capture session on hand-stepped virtual devices: start and stop, the
// refused starts, the detector kept across runs, collection while
// capturing, and a steady run whose audio callback neither allocates nor
// frees (locks and waits are RealtimeSanitizer's to report).
#include "capture/capture_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "allocation_audit.h"
#include "scripted_backend.h"
#include "virtual_audio_fixture.h"
#include "waiting_sink.h"

namespace orvane {
namespace {

using namespace fixtures;  // the scripted model and its answers
using testing::mic;
using testing::scenario_of;
using testing::WaitingSink;

constexpr std::uint32_t kFrames = 256;

AudioDeviceID device(std::size_t index) { return VirtualAudioSystem::device_id(index); }

OpenedCapture opened_on(AudioDeviceID id, std::optional<SileroVad> vad = std::nullopt) {
  OpenedCapture opened;
  opened.config.sample_rate = 16000;
  opened.config.frames_per_buffer = kFrames;
  opened.config.channels = 1;
  opened.config.audio_device_id = id;
  opened.vad = std::move(vad);
  opened.frames_per_buffer = kFrames;
  opened.channels = 1;
  opened.format = SampleFormat::Float32;
  return opened;
}

CaptureSession::SinkFactory sink_factory(std::shared_ptr<WaitingSink> sink) {
  return [sink = std::move(sink)]() -> std::expected<std::shared_ptr<ChunkSink>, JsError> {
    return sink;
  };
}

CaptureSession::SinkFactory failing_sink_factory() {
  return []() -> std::expected<std::shared_ptr<ChunkSink>, JsError> {
    return std::unexpected(JsError::make(Status::InvalidArg, "no sink"));
  };
}

class CaptureSessionTest : public testing::VirtualAudioTest {
 protected:
  std::shared_ptr<VirtualAudioSystem> stepped() {
    return use(scenario_of({mic(u"m", u"M")}), IoClock::HandStepped);
  }
};

TEST_F(CaptureSessionTest, StartsDeliversAndStops) {
  auto system = stepped();
  CaptureSession session(opened_on(device(0)));
  EXPECT_FALSE(session.is_running());
  session.stop();  // before any start: nothing to do
  auto sink = std::make_shared<WaitingSink>();
  ASSERT_TRUE(session.start(sink_factory(sink)));
  EXPECT_TRUE(session.is_running());

  auto again = session.start(sink_factory(std::make_shared<WaitingSink>()));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, Status::GenericFailure);
  EXPECT_EQ(again.error().reason, "audio stream is already running. Call stop() first.");

  system->step(device(0), 3);
  ASSERT_TRUE(sink->wait_for(3));
  session.stop();
  EXPECT_FALSE(session.is_running());
  EXPECT_EQ(sink.use_count(), 1);  // the joined worker let go of it
  EXPECT_EQ(system->unit_count(), 0u);
  session.stop();                    // twice: nothing more
  EXPECT_EQ(session.score(), 0.0f);  // no detector, no score
}

TEST_F(CaptureSessionTest, ARefusedStartLeavesNothingRunning) {
  auto system = stepped();
  CaptureSession session(opened_on(device(0)));
  auto refused = session.start(failing_sink_factory());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "no sink");
  EXPECT_FALSE(session.is_running());
  EXPECT_EQ(system->unit_count(), 0u);  // the stream opened and closed again

  // An exception on the way (the binding turns it into an Error) undoes as much.
  EXPECT_THROW((void)session.start([]() -> std::expected<std::shared_ptr<ChunkSink>, JsError> {
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  EXPECT_FALSE(session.is_running());
  EXPECT_EQ(system->unit_count(), 0u);

  // And a failed stream open gives the engine's error, with nothing made.
  CaptureSession elsewhere(opened_on(device(7)));
  auto failed = elsewhere.start(sink_factory(std::make_shared<WaitingSink>()));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().reason.starts_with("Failed to open audio stream: "))
      << failed.error().reason;
  EXPECT_FALSE(elsewhere.is_running());

  auto sink = std::make_shared<WaitingSink>();
  ASSERT_TRUE(session.start(sink_factory(sink)));
  system->step(device(0));
  ASSERT_TRUE(sink->wait_for(1));
  session.stop();
}

TEST_F(CaptureSessionTest, TheDetectorScoresOnAcrossStopsAndRefusedStarts) {
  auto system = stepped();
  std::vector<RecordedCall> calls;
  bool destroyed = false;
  // Windows of 512 take two buffers of 256 each.
  SileroVad vad(
      std::make_unique<ScriptedBackend>(
          calls,
          std::deque<std::function<Reply()>>{probability(0.25f, 1.0f), probability(0.75f, 2.0f)},
          [&] { destroyed = true; }),
      16000, 0.5f);
  CaptureSession session(opened_on(device(0), std::move(vad)));

  auto first = std::make_shared<WaitingSink>();
  ASSERT_TRUE(session.start(sink_factory(first)));
  system->step(device(0), 3);  // one window, half of the next
  ASSERT_TRUE(first->wait_for(3));
  session.stop();
  EXPECT_EQ(session.score(), 0.25f);
  ASSERT_FALSE(session.start(failing_sink_factory()));

  auto second = std::make_shared<WaitingSink>();
  ASSERT_TRUE(session.start(sink_factory(second)));
  system->step(device(0), 1);  // completes the second window
  ASSERT_TRUE(second->wait_for(1));
  session.stop();
  EXPECT_EQ(session.score(), 0.75f);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].state, std::vector<float>(256, 1.0f));  // the first window's state
  EXPECT_FALSE(destroyed);
}

TEST_F(CaptureSessionTest, DestroyedWhileCapturingItsWorkerEndsOnItsOwn) {
  auto system = stepped();
  auto sink = std::make_shared<WaitingSink>();
  {
    CaptureSession session(opened_on(device(0)));
    ASSERT_TRUE(session.start(sink_factory(sink)));
    system->step(device(0), 2);
    ASSERT_TRUE(sink->wait_for(2));
  }
  EXPECT_EQ(system->unit_count(), 0u);  // the stream is closed at once
  // The detached worker takes the disconnection and lets go of the sink.
  while (sink.use_count() > 1) std::this_thread::yield();
  EXPECT_EQ(sink->chunks().size(), 2u);
}

// Says on standard error when the worker lets go of it.
class AnnouncingSink final : public ChunkSink {
 public:
  void deliver(std::vector<std::uint8_t>) override {}
  ~AnnouncingSink() override {
    constexpr char kLine[] = "sink released\n";
    (void)::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  }
};

TEST_F(CaptureSessionTest, ProcessExitStopsASileroCaptureAndWaitsForItsWorker) {
  // Without the exit handler the worker would still wait for audio when the
  // process ends, and nothing would be printed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto system = stepped();
        std::vector<RecordedCall> calls;
        SileroVad vad(
            std::make_unique<ScriptedBackend>(calls, std::deque<std::function<Reply()>>{}), 16000,
            0.5f);
        // Never destroyed, as JavaScript's objects are not at exit.
        auto* session = new CaptureSession(opened_on(device(0), std::move(vad)));
        if (!session->start([]() -> std::expected<std::shared_ptr<ChunkSink>, JsError> {
              return std::make_shared<AnnouncingSink>();
            })) {
          std::_Exit(1);
        }
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "sink released");
}

TEST_F(CaptureSessionTest, ASteadyRunNeitherAllocatesNorFreesOnTheAudioThread) {
  auto system =
      std::make_shared<VirtualAudioSystem>(scenario_of({mic(u"m", u"M")}), IoClock::HandStepped);
  install_core_audio(std::make_shared<testing::AuditingCoreAudio>(system));
  CaptureSession session(opened_on(device(0)));
  auto sink = std::make_shared<WaitingSink>();
  ASSERT_TRUE(session.start(sink_factory(sink)));
  // One buffer a chunk: once a chunk is delivered its buffer is back, so the
  // next cycle finds it, as with a worker that keeps up.
  std::size_t delivered = 0;
  auto run = [&](std::size_t cycles) {
    for (std::size_t i = 0; i < cycles; ++i) {
      system->step(device(0));
      ASSERT_TRUE(sink->wait_for(++delivered));
    }
  };
  run(2 * kInputQueueBlockChunks);  // warm-up: the queue's second block
  testing::reset_audit_counts();
  run(200);
  const testing::AuditCounts counts = testing::audit_counts();
  session.stop();

  EXPECT_EQ(counts.scopes, 200u);
  EXPECT_EQ(counts.memory, testing::MemoryUse{});
}

}  // namespace
}  // namespace orvane
