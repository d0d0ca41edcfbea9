// The capture stream on hand-stepped virtual devices: start, chunks through
// the real worker, failed starts, device loss and closing.
#include "capture/capture_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_audit.h"
#include "capture/capture_worker.h"
#include "faulty_core_audio.h"
#include "platform/property_reads.h"
#include "platform/stream_errors.h"
#include "virtual_audio_fixture.h"
#include "waiting_sink.h"

namespace orvane {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultyCoreAudio;
using testing::ForwardingCoreAudio;
using testing::mic;
using testing::scenario_of;
using testing::WaitingSink;

AudioDeviceID device(std::size_t index) { return VirtualAudioSystem::device_id(index); }

CaptureConfig config_for(AudioDeviceID id, std::uint32_t rate = 48000, std::uint32_t frames = 256) {
  CaptureConfig config;
  config.sample_rate = rate;
  config.frames_per_buffer = frames;
  config.channels = 1;
  config.audio_device_id = id;
  return config;
}

// The samples a sine source plays from the beginning of a stream.
std::vector<float> sine(std::size_t count, double hz, double amplitude, double rate) {
  std::vector<float> samples(count);
  const double step = 2 * std::numbers::pi * hz / rate;
  for (std::size_t n = 0; n < count; ++n) {
    samples[n] = static_cast<float>(amplitude * std::sin(step * double(n)));
  }
  return samples;
}

// A capture worker on its own thread, with the stream's receiving end.
struct RunningWorker {
  RunningWorker(StartedCaptureStream& started, std::uint64_t chunk_samples)
      : thread(capture_worker,
               CaptureWorkerContext{std::move(started.chunk_receiver), nullptr, running,
                                    std::make_shared<std::atomic<std::uint32_t>>(0), sink,
                                    chunk_samples, 1, SampleFormat::Float32}) {}
  ~RunningWorker() {
    if (thread.joinable()) thread.join();
  }
  // The worker holds a share of the sink until it ends.
  bool holds_sink() const { return sink.use_count() > 1; }
  // Joins the worker: whether it had let go of what it held by then.
  bool ended() {
    thread.join();
    return !holds_sink();
  }

  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<WaitingSink> sink = std::make_shared<WaitingSink>();
  std::thread thread;
};

// Counts the unit stops that reach the platform, so that a test can wait for
// the device-watch handler to have stopped a stream after a loss.
class StopCountingCoreAudio final : public ForwardingCoreAudio {
 public:
  using ForwardingCoreAudio::ForwardingCoreAudio;

  OSStatus AudioOutputUnitStop(AudioUnit unit) override {
    const OSStatus status = ForwardingCoreAudio::AudioOutputUnitStop(unit);
    std::lock_guard lock(mutex_);
    ++stops_;
    changed_.notify_all();
    return status;
  }
  bool wait_for_stops(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return stops_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int stops_ = 0;
};

// Standard error sent into a pipe for the life of the object.
class StderrPipe {
 public:
  StderrPipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds_[1], STDERR_FILENO);
    ::close(fds_[1]);
  }
  ~StderrPipe() { restore(); }

  // Blocks until a whole line has been written.
  std::string read_line() {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
      if (::read(fds_[0], &c, 1) != 1) break;
      line.push_back(c);
    }
    return line;
  }
  // Puts standard error back and gives whatever is still unread.
  std::string rest() {
    restore();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

class CaptureStreamTest : public testing::VirtualAudioTest {
 protected:
  std::shared_ptr<VirtualAudioSystem> stepped(Scenario scenario) {
    return use(std::move(scenario), IoClock::HandStepped);
  }
  // A hand-stepped system seen through `wrapper`.
  template <typename Wrapper, typename... Args>
  std::pair<std::shared_ptr<VirtualAudioSystem>, std::shared_ptr<Wrapper>> wrapped(
      Scenario scenario, Args&&... args) {
    auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    auto wrapper = std::make_shared<Wrapper>(system, std::forward<Args>(args)...);
    install_core_audio(wrapper);
    return {system, wrapper};
  }
};

TEST_F(CaptureStreamTest, StartsAndDeliversWholeChunksThroughTheWorker) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  scenario.devices[0].source = SineSource{440, 0.5};
  auto system = stepped(std::move(scenario));  // 48000 Hz nominal: 16000 switches it
  auto started = start_capture_stream(config_for(device(0), 16000, 256));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  auto& stream = started->stream;
  EXPECT_TRUE(stream->capturing->load());
  EXPECT_TRUE(stream->device_stream.handle.has_value());

  // Chunks of 400 cross the 256-frame buffers: five buffers make three.
  RunningWorker worker(*started, 400);
  system->step(device(0), 5);
  ASSERT_TRUE(worker.sink->wait_for(3));
  const auto played = sine(1200, 440, 0.5, 16000);
  const auto chunks = worker.sink->chunks();
  ASSERT_EQ(chunks.size(), 3u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i],
              std::vector<float>(played.begin() + 400 * i, played.begin() + 400 * (i + 1)))
        << "chunk " << i;
  }

  close_capture_stream(*stream);
  EXPECT_FALSE(stream->capturing->load());
  EXPECT_FALSE(stream->device_stream.handle.has_value());
  EXPECT_EQ(system->unit_count(), 0u);
  EXPECT_EQ(system->listener_count(), 0u);
  EXPECT_TRUE(worker.ended());  // disconnected; the 80 samples left over are dropped
  EXPECT_EQ(worker.sink->chunks().size(), 3u);
  close_capture_stream(*stream);  // a second close changes nothing
}

TEST_F(CaptureStreamTest, ClosingLeavesTheQueuedChunksThenDisconnects) {
  auto system = stepped(scenario_of({mic(u"m", u"M")}));
  auto started = start_capture_stream(config_for(device(0)));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  system->step(device(0), 4);
  close_capture_stream(*started->stream);
  system->step(device(0), 4);  // nothing runs any more

  InputReceiver& receiver = started->chunk_receiver;
  for (int i = 0; i < 4; ++i) {
    InputChunk chunk = receiver.receive();
    ASSERT_NE(chunk, nullptr) << i;
    EXPECT_EQ(chunk->samples, std::vector<float>(256, 0.0f));
  }
  EXPECT_EQ(receiver.receive(), nullptr);
}

// Buffers that nobody will take are dropped on the audio thread, taking no
// memory: while the stream is not capturing (a failure on the audio thread
// cleared the flag), and once the worker's receiving end is gone.
TEST_F(CaptureStreamTest, BuffersNobodyWillTakeAreDroppedWithoutMemory) {
  struct Case {
    const char* what;
    bool receiver_gone;
  };
  const Case cases[] = {{"not capturing", false}, {"the receiver gone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [system, audit] = wrapped<testing::AuditingCoreAudio>(scenario_of({mic(u"m", u"M")}));
    auto started = start_capture_stream(config_for(device(0)));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    system->step(device(0), 2);
    if (c.receiver_gone) {
      const InputReceiver gone = std::move(started->chunk_receiver);
    } else {
      started->stream->capturing->store(false);
    }
    testing::reset_audit_counts();
    // More than the spare buffers and a block of the queue hold.
    system->step(device(0), std::uint32_t{2 * kInputQueueBlockChunks});
    const testing::AuditCounts counts = testing::audit_counts();
    EXPECT_EQ(counts.scopes, 2 * kInputQueueBlockChunks);
    EXPECT_EQ(counts.memory, testing::MemoryUse{});
    EXPECT_EQ(started->stream->capturing->load(), c.receiver_gone);
    close_capture_stream(*started->stream);
    if (!c.receiver_gone) {
      // Only the buffers from before.
      for (int i = 0; i < 2; ++i) EXPECT_NE(started->chunk_receiver.receive(), nullptr) << i;
      EXPECT_EQ(started->chunk_receiver.receive(), nullptr);
    }
  }
}

// A stretch of device time: `buffers` cycles of `frames` frames each, with
// every allocation on the audio thread failing, or not.
struct Stretch {
  std::uint32_t frames;
  std::size_t buffers;
  bool out_of_memory;
};

// While nothing is received the channel grows on the audio thread; out of
// memory, it drops the buffers that needed it, and only those, instead of
// ending the process. Either way what it queued arrives whole and in order.
TEST_F(CaptureStreamTest, AGrowingChannelOutOfMemoryDropsOnlyTheBuffersThatNeededIt) {
  struct Case {
    const char* what;
    std::vector<Stretch> stretches;
  };
  const Case cases[] = {
      // Eight spare buffers, then new ones; then a second block of the queue.
      {"a lagging worker",
       {{256, 10, false}, {256, 3, true}, {256, 22, false}, {256, 1, true}, {256, 4, false}}},
      // The new size fails to be taken up at first, then the spare buffers grow.
      {"a larger device buffer", {{256, 2, false}, {512, 1, true}, {512, 2, false}}},
      // The new size is taken up, then a spare buffer too small for it cannot grow.
      {"a spare buffer too small",
       {{256, 2, false}, {512, 1, false}, {512, 2, true}, {512, 1, false}}},
  };
  constexpr AudioObjectPropertyAddress kBufferFrames =
      property_address(kAudioDevicePropertyBufferFrameSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario = scenario_of({mic(u"m", u"M")});
    scenario.devices[0].source = SineSource{440, 0.5};
    auto [system, audit] = wrapped<testing::AuditingCoreAudio>(std::move(scenario));
    auto started = start_capture_stream(config_for(device(0)));
    ASSERT_TRUE(started.has_value()) << started.error().message();

    std::size_t played = 0;
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // first frame and count of each
    for (const Stretch& stretch : c.stretches) {
      ASSERT_EQ(system->AudioObjectSetPropertyData(device(0), &kBufferFrames, 0, nullptr,
                                                   sizeof stretch.frames, &stretch.frames),
                0);
      {
        std::optional<testing::FailingAllocations> failing;
        if (stretch.out_of_memory) failing.emplace();
        system->step(device(0), static_cast<std::uint32_t>(stretch.buffers));
      }
      for (std::size_t i = 0; i < stretch.buffers; ++i, played += stretch.frames) {
        if (!stretch.out_of_memory) kept.emplace_back(played, stretch.frames);
      }
    }
    close_capture_stream(*started->stream);

    const std::vector<float> source = sine(played, 440, 0.5, 48000);
    InputReceiver& receiver = started->chunk_receiver;
    for (std::size_t b = 0; b < kept.size(); ++b) {
      InputChunk chunk = receiver.receive();
      ASSERT_NE(chunk, nullptr) << b;
      const auto first = source.begin() + static_cast<std::ptrdiff_t>(kept[b].first);
      ASSERT_EQ(chunk->samples,
                std::vector<float>(first, first + static_cast<std::ptrdiff_t>(kept[b].second)))
          << "buffer from frame " << kept[b].first;
    }
    EXPECT_EQ(receiver.receive(), nullptr);
  }
}

TEST_F(CaptureStreamTest, AFailedBuildReleasesEverything) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    Fault fault;
    std::string text;
  };
  const Case cases[] = {
      {"a rate no range holds", 4000, {}, std::string(kConfigurationNotSupportedText)},
      {"the unit does not start",
       16000,
       {Call::Start, 0, static_cast<OSStatus>(four_cc("stop"))},
       std::string(kDeviceNotAvailableText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [system, faults] = wrapped<FaultyCoreAudio>(scenario_of({mic(u"m", u"M")}), c.fault);
    auto stream = start_capture_stream(config_for(device(0), c.rate));
    ASSERT_FALSE(stream.has_value());
    ASSERT_TRUE(stream.error().is<EngineError::StreamOpenFailed>());
    EXPECT_EQ(stream.error().message(), "Failed to open audio stream: " + c.text);
    EXPECT_EQ(system->unit_count(), 0u);
    EXPECT_EQ(system->listener_count(), 0u);
  }
}

// Play starts the unit again only after a loss stopped it; on a device that
// is gone that fails, and the stream, the channel and the flag all go.
TEST_F(CaptureStreamTest, AFailedPlayReleasesEverything) {
  Scenario scenario = scenario_of({mic(u"m", u"M")});
  scenario.devices[0].lost_after_ms = 5;  // after the first 256-frame buffer at 48 kHz
  auto [system, stops] = wrapped<StopCountingCoreAudio>(std::move(scenario));
  auto started = start_capture_stream(config_for(device(0)));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  system->step(device(0), 2);
  ASSERT_TRUE(stops->wait_for_stops(1));  // the handler stopped the unit

  // The receiving end stays here, so that what the failed play frees shows.
  CaptureStream& parts = *started->stream;
  InputReceiver kept = std::move(started->chunk_receiver);
  std::shared_ptr<std::atomic<bool>> capturing = parts.capturing;
  auto sender_side = make_input_channel(1);
  auto played = play_capture_stream(std::move(*parts.device_stream.handle),
                                    std::move(sender_side.receiver), std::move(parts.capturing));
  ASSERT_FALSE(played.has_value());
  ASSERT_TRUE(played.error().is<EngineError::StreamStartFailed>());
  EXPECT_EQ(played.error().message(),
            "Failed to start audio stream: A backend-specific error has occurred: bad device "
            "('!dev')");
  EXPECT_EQ(system->unit_count(), 0u);
  EXPECT_EQ(system->listener_count(), 0u);
  EXPECT_EQ(capturing.use_count(), 1);        // the callbacks' holders are gone
  EXPECT_FALSE(sender_side.sender.send({}));  // the receiving end handed to play is gone
  EXPECT_NE(kept.receive(), nullptr);         // the one buffer before the loss
  EXPECT_EQ(kept.receive(), nullptr);         // and the sending end is gone
}

TEST_F(CaptureStreamTest, ALostDeviceStopsTheChunksAndIsReportedUnlessItWasTheDefault) {
  struct Case {
    const char* what;
    std::size_t target;
    bool reported;
  };
  const Case cases[] = {{"another device", 1, true}, {"the default device", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario scenario = scenario_of({mic(u"m0", u"M0"), mic(u"m1", u"M1")});  // m0 the default
    scenario.devices[c.target].lost_after_ms = 5;
    auto [system, stops] = wrapped<StopCountingCoreAudio>(std::move(scenario));
    StderrPipe stderr_pipe;
    auto started = start_capture_stream(config_for(device(c.target)));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const std::shared_ptr<std::atomic<bool>> capturing = started->stream->capturing;
    RunningWorker worker(*started, 256);
    system->step(device(c.target));
    ASSERT_TRUE(worker.sink->wait_for(1));

    system->step(device(c.target));  // the loss
    ASSERT_TRUE(stops->wait_for_stops(1));
    if (c.reported) {
      EXPECT_EQ(stderr_pipe.read_line(),
                "orvane: audio stream error: " + std::string(kDeviceNotAvailableText) + "\n");
    }
    system->step(device(c.target), 3);
    EXPECT_TRUE(worker.holds_sink());  // the channel is still connected: the worker waits

    // Dropping the stream joins the handler, so what it did is all done.
    started->stream.reset();
    EXPECT_EQ(capturing->load(), !c.reported);
    EXPECT_TRUE(worker.ended());
    EXPECT_EQ(worker.sink->chunks().size(), 1u);
    EXPECT_EQ(stderr_pipe.rest(), "");
    EXPECT_EQ(system->unit_count(), 0u);
    EXPECT_EQ(system->listener_count(), 0u);
  }
}

}  // namespace
}  // namespace orvane
