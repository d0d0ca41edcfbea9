// The capture worker: re-chunking, scoring, conversion, delivery, exit and
// the release of what it holds.
#include "capture/capture_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_backend.h"
#include "vad/ort_init.h"

namespace orvane {
namespace {

using namespace fixtures;  // the scripted model and its answers

// What vad_probability holds before the worker writes it: not a score any
// fake returns, so "unchanged" is never mistaken for "stored 0".
constexpr float kUntouched = 0.875f;

float score_of(const std::atomic<std::uint32_t>& cell) {
  return std::bit_cast<float>(cell.load(std::memory_order_relaxed));
}

// Records every delivery, with the score published at that moment.
class RecordingSink final : public ChunkSink {
 public:
  void deliver(std::vector<std::uint8_t> bytes) override {
    if (cell != nullptr) scores.push_back(score_of(*cell));
    capacities.push_back(bytes.capacity());
    chunks.push_back(std::move(bytes));
    if (on_deliver) on_deliver();
  }
  ~RecordingSink() override {
    if (on_destroy) on_destroy();
  }
  std::vector<std::uint8_t> spare_bytes() override {
    if (spares.empty()) return {};
    std::vector<std::uint8_t> spare = std::move(spares.back());
    spares.pop_back();
    return spare;
  }

  std::vector<std::vector<std::uint8_t>> spares;  // handed out last first
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<std::size_t> capacities;
  std::vector<float> scores;
  const std::atomic<std::uint32_t>* cell = nullptr;
  std::function<void()> on_deliver;
  std::function<void()> on_destroy;
};

std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Consecutive runs of one ramp, of the given sizes.
std::vector<std::vector<float>> buffers_of(const std::vector<std::size_t>& sizes) {
  std::vector<std::vector<float>> buffers;
  float next = 0.0f;
  for (std::size_t size : sizes) {
    buffers.push_back(ramp(size, next));
    next += static_cast<float>(size);
  }
  return buffers;
}

struct Rig {
  std::vector<RecordedCall> calls;
  SharedDetector vad;  // the session's share; null: no detector
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<std::uint32_t>> vad_probability =
      std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(kUntouched));
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  Rig() { sink->cell = vad_probability.get(); }

  void add_detector(std::deque<std::function<Reply()>> script,
                    std::function<void()> on_destroy = {}) {
    vad = std::make_shared<SileroVad>(
        std::make_unique<ScriptedBackend>(calls, std::move(script), std::move(on_destroy)), 16000,
        0.5f);
  }

  // Starts a worker, sends it the buffers from this thread while it runs,
  // drops the sending end and joins it.
  void run(const std::vector<std::vector<float>>& buffers, std::uint64_t chunk_samples,
           SampleFormat format = SampleFormat::Float32, std::uint16_t channels = 1) {
    auto [sender, receiver] = make_input_channel(chunk_samples);
    std::thread worker(capture_worker,
                       CaptureWorkerContext{std::move(receiver), vad, running, vad_probability,
                                            sink, chunk_samples, channels, format});
    for (const auto& buffer : buffers) (void)sender.send(buffer);
    { const InputSender gone = std::move(sender); }
    worker.join();
  }

  std::vector<float> delivered_samples() const {
    std::vector<float> all;
    for (const auto& chunk : sink->chunks) {
      const auto samples = floats_of(chunk);
      all.insert(all.end(), samples.begin(), samples.end());
    }
    return all;
  }
};

TEST(CaptureWorker, RegroupsDeviceBuffersIntoWholeChunks) {
  struct Case {
    const char* what;
    std::vector<std::size_t> buffers;
    std::uint64_t chunk_samples;
    std::size_t chunks;
  };
  const Case cases[] = {
      {"three buffers of 512 are not a chunk", {512, 512, 512}, 1600, 0},
      {"the fourth completes the first chunk", {512, 512, 512, 512}, 1600, 1},
      // 448 are left over, so the next chunk needs three more buffers.
      {"two more do not complete the second", {512, 512, 512, 512, 512, 512}, 1600, 1},
      {"the seventh completes it", {512, 512, 512, 512, 512, 512, 512}, 1600, 2},
      {"one long buffer gives three chunks at once", {5000}, 1600, 3},
      // 200 were kept: 1400 more make the fourth chunk.
      {"its 200 left over start the next", {5000, 1400}, 1600, 4},
      {"empty buffers change nothing", {0, 512, 0, 512, 0, 0, 512, 512, 0}, 1600, 1},
      {"buffers the size of a chunk", {1600, 1600, 1600}, 1600, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.run(buffers_of(c.buffers), c.chunk_samples);
    ASSERT_EQ(rig.sink->chunks.size(), c.chunks);
    for (const auto& chunk : rig.sink->chunks) EXPECT_EQ(chunk.size(), c.chunk_samples * 4);
    // In capture order, nothing lost, nothing repeated.
    EXPECT_EQ(rig.delivered_samples(), ramp(c.chunks * c.chunk_samples));
  }
}

TEST(CaptureWorker, StereoChunksStartWithALeftSample) {
  // Two channels, 256 frames a chunk; the device buffers hold 300 frames.
  constexpr std::size_t kFrames = 300;
  std::vector<std::vector<float>> buffers;
  float frame = 0.0f;
  for (int b = 0; b < 4; ++b) {
    std::vector<float> buffer;
    for (std::size_t f = 0; f < kFrames; ++f, frame += 1.0f) {
      buffer.push_back(frame);          // left: the frame number
      buffer.push_back(-frame - 1.0f);  // right: below zero
    }
    buffers.push_back(std::move(buffer));
  }
  Rig rig;
  rig.run(buffers, 256 * 2);
  ASSERT_EQ(rig.sink->chunks.size(), 4u);  // 1200 frames make four chunks and 176 frames
  float expected_frame = 0.0f;
  for (const auto& chunk : rig.sink->chunks) {
    const auto samples = floats_of(chunk);
    ASSERT_EQ(samples.size(), 512u);
    for (std::size_t i = 0; i < samples.size(); i += 2, expected_frame += 1.0f) {
      ASSERT_EQ(samples[i], expected_frame);
      ASSERT_EQ(samples[i + 1], -expected_frame - 1.0f);
    }
  }
}

TEST(CaptureWorker, ConvertsToTheChosenFormatInExactlySizedBuffers) {
  const std::vector<float> samples{1.0f,      -1.0f, 0.5f,
                                   -0.99999f, 2.0f,  std::numeric_limits<float>::quiet_NaN()};
  Rig int16;
  int16.run({samples}, samples.size(), SampleFormat::Int16);
  ASSERT_EQ(int16.sink->chunks.size(), 1u);
  EXPECT_EQ(int16.sink->chunks[0], (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40,
                                                              0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00}));
  EXPECT_EQ(int16.sink->capacities[0], 12u);

  Rig float32;
  float32.run({samples}, samples.size(), SampleFormat::Float32);
  ASSERT_EQ(float32.sink->chunks.size(), 1u);
  std::vector<std::uint8_t> expected(samples.size() * 4);
  std::memcpy(expected.data(), samples.data(), expected.size());
  EXPECT_EQ(float32.sink->chunks[0], expected);
  EXPECT_EQ(float32.sink->capacities[0], 24u);
}

TEST(CaptureWorker, EncodesIntoStorageTheSinkHandsBack) {
  // The sink has two old buffers: a roomy one with stale bytes, and one too
  // small, which grows; a third chunk gets new storage of its own size.
  for (const SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
    SCOPED_TRACE(format == SampleFormat::Int16 ? "int16" : "float32");
    Rig rig;
    std::vector<std::uint8_t> roomy(10000, 0xAB);
    const std::uint8_t* roomy_storage = roomy.data();
    rig.sink->spares.push_back(std::vector<std::uint8_t>(3, 0xCD));
    rig.sink->spares.push_back(std::move(roomy));
    rig.run(buffers_of({1600, 1600, 1600}), 1600, format);
    ASSERT_EQ(rig.sink->chunks.size(), 3u);
    EXPECT_EQ(rig.sink->chunks[0].data(), roomy_storage);
    const std::size_t bytes = 1600 * (format == SampleFormat::Int16 ? 2 : 4);
    for (const auto& chunk : rig.sink->chunks) EXPECT_EQ(chunk.size(), bytes);
    EXPECT_EQ(rig.sink->capacities[2], bytes);
    if (format == SampleFormat::Float32) {
      EXPECT_EQ(rig.delivered_samples(), ramp(3 * 1600));
    }
  }
}

TEST(CaptureWorker, StopsAtAClearedFlagOrDisconnectionAndDropsThePartialChunk) {
  for (bool by_flag : {true, false}) {
    SCOPED_TRACE(by_flag ? "running cleared" : "channel disconnected");
    Rig rig;
    // The first chunk leaves 1000 of 1600 behind. Clearing running when it is
    // delivered is seen before the next receive.
    if (by_flag) rig.sink->on_deliver = [&rig] { rig.running->store(false); };
    rig.run(buffers_of(by_flag ? std::vector<std::size_t>{1300, 1300, 1300, 1300}
                               : std::vector<std::size_t>{1300, 1300}),
            1600);
    ASSERT_EQ(rig.sink->chunks.size(), 1u);
    EXPECT_EQ(floats_of(rig.sink->chunks[0]), ramp(1600));
  }
}

TEST(CaptureWorker, FinishesTheBufferInHandBeforeLookingAtTheFlag) {
  Rig rig;
  rig.sink->on_deliver = [&rig] { rig.running->store(false); };
  // Two chunks in the first buffer: both go out; the second buffer is never taken.
  rig.run(buffers_of({3200, 1600}), 1600);
  ASSERT_EQ(rig.sink->chunks.size(), 2u);
  EXPECT_EQ(rig.delivered_samples(), ramp(3200));
}

TEST(CaptureWorker, AFlagClearedBeforeTheStartReceivesNothing) {
  Rig rig;
  rig.running->store(false);
  rig.run(buffers_of({1600}), 1600);
  EXPECT_TRUE(rig.sink->chunks.empty());
}

TEST(CaptureWorker, ScoresOnlyChunksThatCompleteAWindow) {
  // A fresh detector with windows of 512 and chunks of 160: chunks 4, 7, 10,
  // 13 and 16 complete a window; the others leave the score as it was.
  Rig rig;
  rig.add_detector({probability(0.1f), probability(0.2f), probability(0.3f), probability(0.4f),
                    probability(0.5f)});
  std::vector<std::size_t> sizes(16, 160);
  rig.run(buffers_of(sizes), 160);
  const float u = kUntouched;
  EXPECT_EQ(rig.sink->scores, (std::vector<float>{u, u, u, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.3f,
                                                  0.3f, 0.3f, 0.4f, 0.4f, 0.4f, 0.5f}));
  EXPECT_EQ(rig.calls.size(), 5u);
  EXPECT_EQ(rig.delivered_samples(), ramp(16 * 160));
}

TEST(CaptureWorker, StoresTheHighestScoreOfAChunksWindows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Rig rig;
  // Chunks of 1600: three windows each (the second chunk's third one takes
  // the 64 samples the first left over). A chunk whose windows all score
  // below zero or NaN stores 0: it did complete windows.
  rig.add_detector({probability(0.2f), probability(0.9f), probability(0.4f), probability(-0.5f),
                    probability(nan), probability(-0.1f)});
  rig.run(buffers_of({1600, 1600}), 1600);
  EXPECT_EQ(rig.sink->scores, (std::vector<float>{0.9f, 0.0f}));
}

// The frames of `channels` channels made from one signal by `channel_of`,
// in device buffers of 300 frames.
template <typename ChannelOf>
std::vector<std::vector<float>> frames_of(const std::vector<float>& signal, std::uint16_t channels,
                                          ChannelOf channel_of) {
  std::vector<std::vector<float>> buffers;
  for (std::size_t frame = 0; frame < signal.size(); ++frame) {
    if (frame % 300 == 0) buffers.emplace_back();
    for (std::uint16_t c = 0; c < channels; ++c)
      buffers.back().push_back(channel_of(signal[frame], c));
  }
  return buffers;
}

TEST(CaptureWorker, SeveralChannelsAreScoredAsTheMeanOfEachFrame) {
  std::vector<float> signal(4 * 512);
  for (std::size_t n = 0; n < signal.size(); ++n) signal[n] = std::sin(0.01f * float(n)) * 0.8f;
  // Chunks of 512 frames: each completes one window of 512 frames.
  Rig mono;
  mono.add_detector({probability(0.1f), probability(0.7f), probability(0.3f), probability(0.9f)});
  mono.run(frames_of(signal, 1, [](float x, int) { return x; }), 512);
  ASSERT_EQ(mono.calls.size(), 4u);

  struct Case {
    const char* what;
    std::uint16_t channels;
    float (*channel_of)(float, int);
    float heard;  // the model hears the signal times this, exactly
  };
  const Case cases[] = {
      {"the same on two channels", 2, [](float x, int) { return x; }, 1.0f},
      {"the same on four channels", 4, [](float x, int) { return x; }, 1.0f},
      {"the same on three channels", 3, [](float x, int) { return x; }, 1.0f},
      {"on the left only", 2, [](float x, int c) { return c == 0 ? x : 0.0f; }, 0.5f},
      {"opposite on two channels", 2, [](float x, int c) { return c == 0 ? x : -x; }, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.add_detector({probability(0.1f), probability(0.7f), probability(0.3f), probability(0.9f)});
    const auto buffers = frames_of(signal, c.channels, c.channel_of);
    rig.run(buffers, 512 * std::uint64_t{c.channels}, SampleFormat::Float32, c.channels);
    ASSERT_EQ(rig.calls.size(), mono.calls.size());
    for (std::size_t i = 0; i < rig.calls.size(); ++i) {
      std::vector<float> expected = mono.calls[i].input;  // context, then the window
      for (float& x : expected) x *= c.heard;
      EXPECT_EQ(rig.calls[i].input, expected) << "window " << i;  // bit for bit
    }
    EXPECT_EQ(rig.sink->scores, mono.sink->scores);
    // Delivered as captured: every channel of every frame, interleaved.
    std::vector<float> captured;
    for (const auto& buffer : buffers)
      captured.insert(captured.end(), buffer.begin(), buffer.end());
    EXPECT_EQ(rig.delivered_samples(), captured);
  }
}

TEST(CaptureWorker, WithoutADetectorTheScoreIsNeverWritten) {
  Rig rig;
  rig.run(buffers_of({512, 512, 512, 512}), 512);
  EXPECT_EQ(rig.sink->scores, std::vector<float>(4, kUntouched));
}

TEST(CaptureWorker, ADetectorErrorKeepsTheLastScoreAndStillDelivers) {
  Rig rig;
  rig.add_detector({probability(0.3f), inference_failure(), probability(0.6f)});
  rig.run(buffers_of({512, 512, 512}), 512);
  EXPECT_EQ(rig.sink->scores, (std::vector<float>{0.3f, 0.3f, 0.6f}));
  EXPECT_EQ(rig.delivered_samples(), ramp(3 * 512));
}

TEST(CaptureWorker, ScoresInTheProcessThatStartedTheRuntime) {
  ASSERT_TRUE(ort_init_pid().set(static_cast<std::uint32_t>(::getpid())));
  Rig rig;
  rig.add_detector({probability(0.3f)});
  rig.run(buffers_of({512}), 512);
  EXPECT_EQ(rig.sink->scores, std::vector<float>{0.3f});
}

TEST(CaptureWorker, AfterAForkTheDetectorIsLeftAlone) {
  // As if this process were a child of the one that started the runtime.
  ASSERT_TRUE(ort_init_pid().set(static_cast<std::uint32_t>(::getpid()) + 1));
  Rig rig;
  rig.add_detector({});
  rig.run(buffers_of({512, 512, 700}), 512);
  EXPECT_EQ(rig.sink->chunks.size(), 3u);
  EXPECT_EQ(rig.sink->scores, std::vector<float>(3, kUntouched));
  EXPECT_TRUE(rig.calls.empty());
  EXPECT_EQ(rig.vad->buffered_samples(), 0u);
  EXPECT_EQ(rig.delivered_samples(), ramp(3 * 512));
}

TEST(CaptureWorker, ReleasesWhatItHoldsInOrder) {
  // The test keeps none of the worker's shares, so each release is the last
  // one and shows itself. Whether the receiving end is gone shows in a send.
  std::vector<std::string> released;
  auto [sender, receiver] = make_input_channel(1);
  auto receiver_state = [&sender] {
    return sender.send({}) ? " (receiver held)" : " (receiver gone)";
  };
  std::vector<RecordedCall> calls;
  CaptureWorkerContext context{
      std::move(receiver),
      std::make_shared<SileroVad>(
          std::make_unique<ScriptedBackend>(
              calls, std::deque<std::function<Reply()>>{},
              [&] { released.push_back(std::string("detector") + receiver_state()); }),
          16000, 0.5f),
      std::shared_ptr<std::atomic<bool>>(new std::atomic<bool>(false),
                                         [&](std::atomic<bool>* flag) {
                                           released.push_back(std::string("running") +
                                                              receiver_state());
                                           delete flag;
                                         }),
      std::shared_ptr<std::atomic<std::uint32_t>>(new std::atomic<std::uint32_t>(0),
                                                  [&](std::atomic<std::uint32_t>* cell) {
                                                    released.push_back("vad_probability");
                                                    delete cell;
                                                  }),
      nullptr,
      1600,
      1,
      SampleFormat::Int16};
  auto sink = std::make_shared<RecordingSink>();
  sink->on_destroy = [&] { released.push_back("sink"); };
  context.callback = std::move(sink);

  std::thread worker(capture_worker, std::move(context));
  worker.join();
  EXPECT_EQ(released,
            (std::vector<std::string>{"running (receiver held)", "detector (receiver gone)",
                                      "vad_probability", "sink"}));
}

TEST(CaptureWorker, TheDetectorComesBackToItsObjectWithItsState) {
  Rig rig;
  std::thread::id destroyed_on;
  rig.add_detector({probability(0.4f, 7.0f), probability(0.6f, 8.0f)},
                   [&] { destroyed_on = std::this_thread::get_id(); });

  // First run: one window, 128 samples left waiting in the detector.
  rig.run(buffers_of({160, 160, 160, 160}), 160);
  ASSERT_EQ(rig.vad.use_count(), 1);  // the worker's share is gone
  EXPECT_EQ(rig.vad->buffered_samples(), 128u);

  // A later start scores on where the first run stopped: the waiting
  // samples, the state and the context carry over.
  rig.run({ramp(480, 640)}, 480);
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[1].state, std::vector<float>(256, 7.0f));
  std::vector<float> expected = ramp(64, 448);  // context: the end of window 1
  const auto waiting = ramp(128, 512);
  const auto fresh = ramp(384, 640);
  expected.insert(expected.end(), waiting.begin(), waiting.end());
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(rig.calls[1].input, expected);
  EXPECT_EQ(rig.sink->scores.back(), 0.6f);

  // An object collected while its worker runs lets go of its share first;
  // the worker's release then destroys the detector on its own thread.
  auto [sender, receiver] = make_input_channel(160);
  std::thread worker(capture_worker, CaptureWorkerContext{std::move(receiver), rig.vad, rig.running,
                                                          rig.vad_probability, rig.sink, 160, 1,
                                                          SampleFormat::Int16});
  const std::thread::id worker_id = worker.get_id();
  rig.vad.reset();
  (void)sender.send(ramp(160));
  { const InputSender gone = std::move(sender); }
  worker.join();
  EXPECT_EQ(destroyed_on, worker_id);
}

}  // namespace
}  // namespace orvane
