// The render procedure of a speaker, timed per buffer on the thread that
// runs it: on the sound server, libpulse's main loop thread; on a virtual
// speaker at real time, the device's own thread, for reference. Each round
// starts an output stream through the engine on the system's default output
// device, 48 kHz stereo, and a writer keeps its queue full of 100 ms chunks
// for kCallsPerRound render calls (on the server a stream may wait up to two
// seconds for a null sink before it plays, so a round is as many calls, not
// as long). The writer either waits for room, as writeAsync() does, so that
// a buffer that takes a chunk from the queue wakes it, or tops the queue up
// without waiting on it, as the render callback's own benchmark does, so
// that no buffer wakes anyone.
//   build/bench/sound_server_render pulse|virtual waiting|topping-up
// pulse needs PULSE_SERVER, so that only the server it names is used.
// Sample k of a stream's audio is k / 2^24, so the first sample of a buffer
// tells which buffer of the stream it is, whatever silence came before the
// writer's first chunk; a buffer's time is the least of its rounds, as the
// render callback's own benchmark takes it, so that a preemption does not
// count unless it hits that buffer in every round.
// Prints one JSON line: worst_us (the slowest buffer so taken), split into
// worst_taking_us (of the buffers that take a new chunk from the queue; with
// worst_taking_cpu_us, their time on the CPU taken the same way) and
// worst_other_us; worst_any_us (the slowest single call), worst_cpu_us (the
// most a call ran on the CPU), p999_us (over every call), buffers (those
// timed in every round) and buffer_frames (of the largest buffer).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core_audio_access.h"
#include "platform/device_reads.h"
#include "platform/pulse/pulse_audio_system.h"
#include "platform/virtual/virtual_audio_system.h"
#include "playback/output_stream.h"
#include "playback/queue_waits.h"
#include "timed_render_audio.h"

namespace orvane {
namespace {

constexpr int kRounds = 5;
constexpr std::size_t kCallsPerRound = 100;
constexpr auto kRoundTimeout = std::chrono::seconds(6);
constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kChunkSamples = kRate / 10 * kChannels;
constexpr float kSampleStep = 1.0f / 16777216;  // 2^-24: exact for the first 2^24 samples
// Room for every call of a round, with plenty to spare.
constexpr std::size_t kCallRoom = 100 * kCallsPerRound;

std::shared_ptr<CoreAudio> virtual_speaker() {
  ScenarioDevice device;
  device.uid = u"bench-speaker";
  device.output = StreamDescription{kChannels, SampleEncoding::Float32};
  Scenario scenario;
  scenario.devices.push_back(std::move(device));
  return std::make_shared<VirtualAudioSystem>(std::move(scenario));
}

// One round: buffer number (by its first sample) -> the call's time.
using Round = std::map<std::int64_t, bench::RenderCall>;

// The writer's chunk that starts at sample `first` of the stream.
std::vector<float> chunk_from(std::size_t first) {
  std::vector<float> chunk(kChunkSamples);
  for (std::size_t i = 0; i < kChunkSamples; ++i) chunk[i] = float(first + i) * kSampleStep;
  return chunk;
}

// Until the stream is closed.
void write_waiting(const OutputQueueHandle& queue) {
  for (std::size_t first = 0;; first += kChunkSamples) {
    if (!send_samples(queue, chunk_from(first))) return;
  }
}

void write_topping_up(const OutputQueueHandle& queue) {
  for (std::size_t first = 0;; first += kChunkSamples) {
    std::vector<float> chunk = chunk_from(first);
    for (;;) {
      if (const auto sent = try_send_samples(queue, chunk)) {
        if (!*sent) return;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

std::expected<Round, std::string> one_round(bench::TimedRenderAudio& system, bool waiting) {
  const auto device = default_device(system, Direction::Output);
  if (!device) return std::unexpected(std::string("no default output device"));
  OutputConfig config;
  config.sample_rate = kRate;
  config.channels = kChannels;
  config.audio_device_id = *device;
  auto stream = start_output_stream(config);
  if (!stream) return std::unexpected(stream.error().message());
  const OutputQueueHandle queue = (*stream)->handle();
  std::thread writer(waiting ? write_waiting : write_topping_up, queue);
  for (const auto end = std::chrono::steady_clock::now() + kRoundTimeout;
       system.call_count() < kCallsPerRound && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stream->reset();  // the writer's next send fails, and no render call runs any more
  writer.join();

  Round round;
  for (const bench::RenderCall& call : system.take_calls()) {
    const auto sample = std::llround(double(call.first_sample) / kSampleStep);
    // Silence before the first chunk, and the chunk's first buffer, start at 0.
    if (sample > 0) round.emplace(sample, call);
  }
  return round;
}

int run(bench::TimedRenderAudio& system, bool waiting) {
  std::vector<Round> rounds;
  for (int r = 0; r < kRounds; ++r) {
    auto round = one_round(system, waiting);
    if (!round) {
      std::fprintf(stderr, "sound_server_render: %s\n", round.error().c_str());
      return 1;
    }
    rounds.push_back(std::move(*round));
  }
  std::vector<double> all;
  double worst_any = 0;
  double worst_cpu = 0;
  std::uint32_t buffer_bytes = 0;
  for (const Round& round : rounds) {
    for (const auto& [sample, call] : round) {
      all.push_back(double(call.ns));
      buffer_bytes = std::max(buffer_bytes, call.bytes);
      worst_any = std::max(worst_any, double(call.ns));
      worst_cpu = std::max(worst_cpu, double(call.cpu_ns));
    }
  }
  // A buffer that takes a new chunk from the queue makes room, and wakes
  // the writer waiting for it: the kernel's wake is part of that buffer.
  const auto takes_a_chunk = [&](std::int64_t first) {
    const std::int64_t last = first + std::int64_t(buffer_bytes / sizeof(float)) - 1;
    return first % std::int64_t(kChunkSamples) == 0 ||
           first / std::int64_t(kChunkSamples) != last / std::int64_t(kChunkSamples);
  };
  double worst_taking = 0;
  double worst_other = 0;
  double worst_taking_cpu = 0;
  std::size_t buffers = 0;
  for (const auto& [sample, call] : rounds.front()) {
    double least = double(call.ns);
    double least_cpu = double(call.cpu_ns);
    bool in_every_round = true;
    for (const Round& other : rounds) {
      const auto at = other.find(sample);
      if (at == other.end()) {
        in_every_round = false;
        break;
      }
      least = std::min(least, double(at->second.ns));
      least_cpu = std::min(least_cpu, double(at->second.cpu_ns));
    }
    if (!in_every_round) continue;
    ++buffers;
    double& worst = takes_a_chunk(sample) ? worst_taking : worst_other;
    worst = std::max(worst, least);
    if (takes_a_chunk(sample)) worst_taking_cpu = std::max(worst_taking_cpu, least_cpu);
  }
  std::sort(all.begin(), all.end());
  const double p999 = all.empty() ? 0 : all[std::size_t(0.999 * double(all.size() - 1))];
  std::printf(
      "{\"worst_us\":%.3f,\"worst_taking_us\":%.3f,\"worst_taking_cpu_us\":%.3f,"
      "\"worst_other_us\":%.3f,"
      "\"worst_any_us\":%.3f,\"worst_cpu_us\":%.3f,\"p999_us\":%.3f,\"buffers\":%zu,"
      "\"buffer_frames\":%u}\n",
      std::max(worst_taking, worst_other) / 1000, worst_taking / 1000, worst_taking_cpu / 1000,
      worst_other / 1000, worst_any / 1000, worst_cpu / 1000, p999 / 1000, buffers,
      buffer_bytes / std::uint32_t(kChannels * sizeof(float)));
  return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane;
  const std::string which = argc == 3 ? argv[1] : "";
  const std::string writer = argc == 3 ? argv[2] : "";
  std::shared_ptr<CoreAudio> system;
  AudioSystemIdentity identity = kVirtualAudioIdentity;
  if (which == "pulse") {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr || *server == '\0') {
      std::fprintf(stderr, "sound_server_render: PULSE_SERVER names no server\n");
      return 2;
    }
    auto opened = PulseAudioSystem::open(std::chrono::seconds(2), true);
    if (!opened) {
      std::fprintf(stderr, "sound_server_render: %s\n", opened.error().c_str());
      return 1;
    }
    system = std::move(*opened);
    identity = kSoundServerIdentity;
  } else if (which == "virtual") {
    system = virtual_speaker();
  }
  if (!system || (writer != "waiting" && writer != "topping-up")) {
    std::fprintf(stderr, "usage: sound_server_render pulse|virtual waiting|topping-up\n");
    return 2;
  }
  auto timed = std::make_shared<bench::TimedRenderAudio>(std::move(system), kCallRoom);
  install_core_audio(timed, identity);
  const int status = run(*timed, writer == "waiting");
  install_core_audio(nullptr);
  return status;
}
