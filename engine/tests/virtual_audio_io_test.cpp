// The I/O of the virtual devices: what input devices capture, what output
// devices record, their pace, and the loss of a device.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/audio_stream.h"
#include "platform/device_reads.h"
#include "platform/property_reads.h"
#include "platform/virtual/io_pacing.h"
#include "platform/virtual/scenario_json.h"
#include "platform/virtual/wav_file.h"
#include "stream_probe.h"
#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::mic;
using testing::scenario_of;
using testing::speaker;
using testing::StreamProbe;

AudioDeviceID device(std::size_t index) { return VirtualAudioSystem::device_id(index); }

// A 16-bit mono PCM WAV of `values`.
std::string write_pcm16(const std::string& name, const std::vector<std::int16_t>& values) {
  const std::string path = testing::temp_path(name);
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(values.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size counts what follows this field: 4 ("WAVE") + 24 (fmt chunk) + 8 (data header) +
  // the data, giving 36 + bytes.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  // 16000 Hz; 32000 bytes per second = 16000 × 2 bytes per frame; block align 2; 16 bits per
  // sample.
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(values.data()), bytes);
  return path;
}

class VirtualAudioIoTest : public testing::VirtualAudioTest {
 protected:
  // Builds an input stream of `frames`-frame buffers that reports to all four of the probe's
  // callbacks.
  static std::expected<AudioStream, std::string> input(StreamProbe& probe, AudioDeviceID id,
                                                       std::uint32_t rate, std::uint16_t channels,
                                                       std::uint32_t frames) {
    return AudioStream::build_input({id, rate, channels, frames}, probe.data(), probe.errors(),
                                    probe.stop_now(), probe.default_loss());
  }
};

TEST_F(VirtualAudioIoTest, AWavSourcePlaysSampleForSampleFromItsBeginningAtEachBuild) {
  std::vector<std::int16_t> values = {-32768, -1, 0, 1, 32767};
  // 5 edge values plus 195 more make a 200-sample source, shorter than the 256 frames read below.
  for (int i = 0; i < 195; ++i) values.push_back(static_cast<std::int16_t>(i * 97 - 9000));
  const std::string path = write_pcm16("orvane_source.wav", values);
  Scenario scenario = scenario_of({mic(u"once", u"Once", 2), mic(u"loop", u"Loop", 1)});
  scenario.devices[0].source = WavSource{path, false};
  scenario.devices[1].source = WavSource{path, true};
  auto system = use(std::move(scenario), IoClock::HandStepped);

  // Each build plays the file again from its start. Two steps of 128 frames read 256 frames, and
  // frames 200..255 are silence because device 0 does not loop.
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build);
    StreamProbe probe;
    auto stream = input(probe, device(0), 48000, 2, 128);  // played at the stream's rate
    ASSERT_TRUE(stream.has_value()) << stream.error();
    system->step(device(0), 2);
    const std::vector<float> got = probe.captured();
    ASSERT_EQ(got.size(), 256u * 2);
    for (std::size_t frame = 0; frame < 256; ++frame) {
      const float expected = frame < values.size() ? float(values[frame]) / 32768.0f : 0.0f;
      ASSERT_EQ(got[2 * frame], expected) << frame;  // mono on every channel
      ASSERT_EQ(got[2 * frame + 1], expected) << frame;
    }
  }

  StreamProbe looping;
  // The looping device wraps at the file's end: 3 steps × 150 frames give 450 samples, and sample
  // i reads values[i % 200].
  auto stream = input(looping, device(1), 48000, 1, 150);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  system->step(device(1), 3);
  const std::vector<float> got = looping.captured();
  ASSERT_EQ(got.size(), 450u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], float(values[i % values.size()]) / 32768.0f) << i;
  }
}

// Writes 0, 1, 2, ... one count a sample, across buffers.
OutputRenderCallback ramp(std::shared_ptr<float> next) {
  // The counter lives behind a shared_ptr, so the count carries on across buffers and across
  // copies of the callback.
  return [next](void* data, std::size_t bytes) {
    auto* samples = static_cast<float*>(data);
    for (std::size_t i = 0; i < bytes / 4; ++i) samples[i] = (*next)++;
  };
}

TEST_F(VirtualAudioIoTest, RecordHoldsEverySampleAndEachNewStreamRewritesIt) {
  const std::string record = testing::temp_path("orvane_record.wav");
  Scenario scenario = scenario_of({speaker(u"s", u"S")});
  scenario.devices[0].buffer_frame_size_range = {64, 64};
  scenario.devices[0].record = record;
  auto system = use(std::move(scenario), IoClock::HandStepped);
  StreamProbe probe;

  // This stream sets the recording's format (3 channels at 22050 Hz). Three steps of 64-frame
  // buffers write samples 0..575.
  auto first = AudioStream::build_output({device(0), 22050, 3}, ramp(std::make_shared<float>(0)),
                                         probe.errors(), probe.stop_now(), probe.default_loss());
  ASSERT_TRUE(first.has_value()) << first.error();
  // A second stream on the device while the first records runs but does not record.
  auto second = AudioStream::build_output({device(0), 48000, 1}, probe.render(-1), probe.errors(),
                                          probe.stop_now(), probe.default_loss());
  ASSERT_TRUE(second.has_value()) << second.error();
  system->step(device(0), 3);
  second->release();
  first->release();
  auto wav = read_wav(record);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(wav->channels, 3u);
  EXPECT_EQ(wav->sample_rate, 22050u);
  ASSERT_EQ(wav->samples.size(), 3u * 64 * 3);
  for (std::size_t i = 0; i < wav->samples.size(); ++i) ASSERT_EQ(wav->samples[i], float(i));

  // A new stream after the release rewrites the file from scratch. One step of one 64-frame stereo
  // buffer leaves just 128 samples of 0.5.
  auto third = AudioStream::build_output({device(0), 48000, 2}, probe.render(0.5f), probe.errors(),
                                         probe.stop_now(), probe.default_loss());
  ASSERT_TRUE(third.has_value()) << third.error();
  system->step(device(0));
  third->release();
  wav = read_wav(record);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(wav->samples, std::vector<float>(64 * 2, 0.5f));
}

TEST_F(VirtualAudioIoTest, DevicesRunOnTheirOwnThreadsAtTheScenarioSpeed) {
  const std::string source = std::string(ORVANE_SOURCE_DIR) + "/test/fixtures/speech_16k.wav";
  const std::string record = testing::temp_path("orvane_real_clock.wav");
  Scenario scenario = scenario_of({mic(u"m", u"M"), speaker(u"s", u"S")});
  // Speed 500 runs the real clock 500 times faster, so the 20 input buffers waited for below take
  // a fraction of their audio length.
  scenario.speed = 500;
  scenario.devices[0].nominal_rate = 16000;
  scenario.devices[0].source = WavSource{source, false};
  scenario.devices[1].record = record;
  auto system = use(std::move(scenario));

  StreamProbe in, out;
  auto capture = input(in, device(0), 16000, 1, 1600);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  // The probe counts the buffers; the ramp then writes them.
  auto playback = AudioStream::build_output(
      {device(1), 48000, 2},
      [count = out.render(0), write = ramp(std::make_shared<float>(0))](void* data,
                                                                        std::size_t bytes) mutable {
        // Filling with 0 comes first and the ramp overwrites it, so the output carries the ramp
        // while the probe still counts the buffer.
        count(data, bytes);
        write(data, bytes);
      },
      out.errors(), out.stop_now(), out.default_loss());
  ASSERT_TRUE(playback.has_value()) << playback.error();
  ASSERT_TRUE(in.wait([](const StreamProbe& p) { return p.buffers_unlocked() >= 20; }));
  ASSERT_TRUE(out.wait([](const StreamProbe& p) { return p.buffers_unlocked() >= 1; }));
  capture->release();
  playback->release();

  const auto expected = read_wav(source);
  ASSERT_TRUE(expected.has_value());
  const std::vector<float> got = in.captured();
  // 20 buffers of 1600 frames make at least 32000 samples. Samples past the file's end must read
  // 0.
  ASSERT_GE(got.size(), 32000u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], i < expected->samples.size() ? expected->samples[i] : 0.0f) << i;
  }
  const auto recorded = read_wav(record);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  ASSERT_FALSE(recorded->samples.empty());
  // Samples arrive in multiples of 1024, that is whole 512-frame stereo buffers.
  EXPECT_EQ(recorded->samples.size() % (512 * 2), 0u);  // whole device buffers
  for (std::size_t i = 0; i < recorded->samples.size(); ++i) {
    ASSERT_EQ(recorded->samples[i], float(i));
  }
}

// The notification callback and the test both touch the count, so it is guarded by the mutex.
struct AliveListener {
  std::mutex mutex;
  int notified = 0;
};

OSStatus count_notification(AudioObjectID, std::uint32_t, const AudioObjectPropertyAddress*,
                            void* client) {
  auto* listener = static_cast<AliveListener*>(client);
  std::lock_guard lock(listener->mutex);
  ++listener->notified;
  return 0;
}

// On the real clock each cycle waits the period of the buffer it delivered,
// so a unit whose buffer size changes while it runs keeps real time.
TEST(VirtualAudioIoPacing, EachCycleTakesThePeriodOfItsOwnBuffer) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> buffers;  // frames of each cycle, in order
    double rate;
    double speed;
  };
  const Case cases[] = {
      {"a smaller size set by a second stream", {1600, 1600, 160, 160, 160}, 16000, 1},
      {"a larger size", {256, 4096, 4096}, 48000, 1},
      {"at speed 60", {1600, 480, 1600}, 16000, 60},
  };
  using std::chrono::duration;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t frames = 0;
    for (const std::uint32_t buffer : c.buffers) {
      // The period of one buffer is the difference between the offsets before and after it. For
      // 1600 frames at 16000 Hz and speed 1 that is 0.1 s; at speed 60 it is 1/600 s.
      const auto before = io_pacing_offset(frames, c.rate, c.speed);
      frames += buffer;
      const duration<double> period = io_pacing_offset(frames, c.rate, c.speed) - before;
      EXPECT_NEAR(period.count(), buffer / (c.rate * c.speed), 1e-9) << buffer;
    }
    // Summing periods of different sizes must not drift from the total that the frame count alone
    // gives.
    const duration<double> total = io_pacing_offset(frames, c.rate, c.speed);
    EXPECT_NEAR(total.count(), double(frames) / (c.rate * c.speed), 1e-9);
  }
}

TEST_F(VirtualAudioIoTest, ALostDeviceLeavesTheListAndHandsItsDefaultOn) {
  Scenario scenario = scenario_of({speaker(u"s0", u"S0"), mic(u"m0", u"M0"), mic(u"m1", u"M1")});
  scenario.devices[1].buffer_frame_size_range = {256, 256};
  scenario.devices[1].lost_after_ms = 5;  // after the first 256-frame buffer at 48 kHz
  scenario.devices[2].lost_after_ms = 0;  // before its first buffer
  auto system = use(std::move(scenario), IoClock::HandStepped);
  AliveListener alive;
  const auto livn = property_address(kAudioDevicePropertyDeviceIsAlive);
  ASSERT_EQ(system->AudioObjectAddPropertyListener(device(1), &livn, count_notification, &alive),
            0);

  StreamProbe probe;
  auto stream = input(probe, device(1), 48000, 1, 256);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // The first step delivers one 256-frame buffer while device 1 is still the default input.
  system->step(device(1));
  EXPECT_EQ(default_device(*system, Direction::Input), device(1));
  system->step(device(1));  // the loss; its notifications are delivered when this returns
  {
    std::lock_guard lock(alive.mutex);
    EXPECT_EQ(alive.notified, 1);
  }
  // The lost device reads as not alive and drops out of the device list. The default input passes
  // to the next input, device 2, and the default output stays on device 0.
  EXPECT_EQ(read_property<std::uint32_t>(*system, device(1), livn).value(), 0u);
  EXPECT_EQ(system_devices(*system).value(), (std::vector<AudioDeviceID>{device(0), device(2)}));
  EXPECT_EQ(default_device(*system, Direction::Input), device(2));
  EXPECT_EQ(default_device(*system, Direction::Output), device(0));
  // Steps after the loss deliver nothing, so the probe still holds only the first buffer.
  system->step(device(1), 2);
  EXPECT_EQ(probe.buffer_bytes().size(), 1u);

  StreamProbe last;
  auto other = input(last, device(2), 48000, 1, 256);
  ASSERT_TRUE(other.has_value()) << other.error();
  // Device 2 is lost before its first buffer, so the step delivers nothing and no input device is
  // left to be the default.
  system->step(device(2));
  EXPECT_TRUE(last.buffer_bytes().empty());
  EXPECT_FALSE(default_device(*system, Direction::Input).has_value());  // none left
  EXPECT_EQ(system->AudioObjectRemovePropertyListener(device(1), &livn, count_notification, &alive),
            0);
}

TEST_F(VirtualAudioIoTest, ScenarioFilesNameTheirFilesBesideThem) {
  const std::string dir = testing::temp_path("orvane_scenario_dir");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/scenario.json";
  std::ofstream(file) << R"({"devices": [
      {"uid": "m", "input": {"channels": 1, "format": "float32"}, "source": {"wav": "in.wav"}},
      {"uid": "s", "output": {"channels": 2, "format": "float32"}, "record": "/abs/out.wav"},
      {"uid": "r", "output": {"channels": 2, "format": "float32"}, "record": "../out.wav"}]})";
  auto scenario = load_scenario(file);
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  // A relative source path is resolved against the scenario file's folder, and an absolute record
  // path is kept as written.
  EXPECT_EQ(std::get<WavSource>(scenario->devices[0].source).path, dir + "/in.wav");
  EXPECT_EQ(scenario->devices[1].record, "/abs/out.wav");
  // "../out.wav" is resolved against the folder and normalised, so it lands one level up, in the
  // temporary folder itself.
  EXPECT_EQ(scenario->devices[2].record,
            std::filesystem::path(testing::temp_path("out.wav")).lexically_normal().string());

  // A source that cannot be read is a scenario that cannot run.
  ::testing::internal::CaptureStderr();
  // in.wav was never written, so the scenario is refused. The system lists no devices and prints a
  // single line naming the first unreadable source.
  VirtualAudioSystem refused(std::move(*scenario));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(system_devices(refused).value().empty());
  EXPECT_TRUE(
      printed.starts_with("orvane: invalid virtual audio scenario, no audio devices: "
                          "devices[0].source.wav: cannot read " +
                          dir + "/in.wav"))
      << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

}  // namespace
}  // namespace orvane
