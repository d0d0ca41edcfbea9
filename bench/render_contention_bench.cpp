// The render callback while four writers crowd its queue: each sends chunks
// of 1 to 3 samples and drain markers (each drain waiting for its marker) as
// fast as it can through its own OutputQueueHandle, while one thread calls
// fill_output_buffer on a 512-sample buffer, back to back or at a device's
// pace. At a device's pace the reference takes turns with it, in blocks of
// calls: the wake of four threads asleep on a word of their own, the wake a
// render call makes when it finds its writers waiting, alone.
// Targets: the render call's p50 and p99.9 within 1.2x of the wake's, and at
// most one futex wake in any render call; the worst call is reported beside
// its time on the CPU.
// The wakes are counted by this program's own syscall(), which passes every
// call on to the C library's and counts the futex wakes the render thread
// asks for; the engine has no counter of its own.
//   build/bench/render_contention_bench
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "bench_table.h"
#include "latency_percentiles.h"
#include "playback/output_callbacks.h"
#include "playback/output_stream.h"
#include "playback/queue_waits.h"
#include "playback/stream_cells.h"
#include "process_cpu.h"
#include "wake_word.h"

namespace orvane {
namespace {

// Set on the render thread while it renders: only its futex wakes count.
thread_local bool t_counting_wakes = false;
std::atomic<std::uint64_t> g_futex_wakes{0};

}  // namespace
}  // namespace orvane

// Every syscall() of the program, the engine's futex calls among them, comes
// here first. The futex calls pass six arguments, as the kernel takes.
extern "C" long syscall(long number, ...) noexcept {
  using Next = long (*)(long, ...);
  static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "syscall"));
  long a[6];
  va_list arguments;
  va_start(arguments, number);
  for (long& argument : a) argument = va_arg(arguments, long);
  va_end(arguments);
  if (orvane::t_counting_wakes && number == SYS_futex && (a[1] & FUTEX_CMD_MASK) == FUTEX_WAKE) {
    orvane::g_futex_wakes.fetch_add(1, std::memory_order_relaxed);
  }
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace orvane {
namespace {

constexpr std::size_t kBufferSamples = 512;
constexpr int kWriters = 4;
constexpr int kRenderCalls = 20000;
// At a device's pace, render calls and the reference's wakes take turns in
// blocks of this many, so that both see the same machine.
constexpr int kBlock = 2000;

// One writer: one drain in eight, the rest chunks of 1 to 3 samples, until
// the stream stops playing.
void write_until_stopped(const OutputQueueHandle& queue, unsigned seed) {
  std::minstd_rand random(seed);
  while (queue.playing->load(std::memory_order_relaxed)) {
    const unsigned pick = random() % 8;
    if (pick == 0) {
      drain_queue(queue);
    } else {
      (void)send_samples(queue, std::vector<float>(1 + pick % 3, 0.25f));
    }
  }
}

// The reference: four threads asleep on a word, woken together.
class FourSleepers {
 public:
  FourSleepers() {
    for (int w = 0; w < kWriters; ++w) {
      threads_.emplace_back([this] {
        for (;;) {
          const std::uint32_t seen = word_.current();
          if (stop_.load()) return;
          word_.sleep_while_unchanged(seen);
        }
      });
    }
  }
  FourSleepers(const FourSleepers&) = delete;
  FourSleepers& operator=(const FourSleepers&) = delete;
  ~FourSleepers() {
    stop_.store(true);
    word_.change();
    word_.wake_sleepers();
  }

  // The change and the wake, timed together, as a render call makes them.
  std::chrono::nanoseconds wake() {
    const auto began = std::chrono::steady_clock::now();
    word_.change();
    word_.wake_sleepers();
    return std::chrono::steady_clock::now() - began;
  }

 private:
  WakeWord word_;
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> threads_;  // last, so that they end first
};

// state.range(0): microseconds from one render call's start to the next, as
// a device's period; 0 calls back to back. With a period the writers fill
// the queue between calls and wait, so that every call takes a full queue
// and wakes its waiters, and the reference's wakes take turns with the
// calls. Counters: worst_us, the slowest call; worst_cpu_us, the most a
// call ran on the CPU (what it waited for a core aside); most_wakes_in_a_call
// and wakes_per_call, the futex wakes of the render thread; wake_p50_us and
// wake_p999_us, the reference's.
void BM_RenderCallWithFourWriters(benchmark::State& state) {
  const std::chrono::microseconds period(state.range(0));
  for (auto _ : state) {
    auto [sender, receiver] = make_output_queue();
    const OutputQueueHandle queue{std::move(sender), std::make_shared<std::atomic<bool>>(true),
                                  std::make_shared<std::atomic<std::uint64_t>>(0)};
    OutputCallbackState callback{std::move(receiver), {}, queue.playing, queue.drains_completed};
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([handle = queue, w] { write_until_stopped(handle, 7 + w); });
    }

    std::optional<FourSleepers> sleepers;
    if (period.count() > 0) sleepers.emplace();
    bench::LatencyPercentiles wakes_alone(kRenderCalls);

    std::vector<float> device(kBufferSamples);
    bench::LatencyPercentiles percentiles(kRenderCalls);
    std::chrono::nanoseconds worst{0};
    std::chrono::nanoseconds worst_cpu{0};
    std::uint64_t most_wakes = 0;
    const std::uint64_t wakes_before = g_futex_wakes.load();
    auto next_call = std::chrono::steady_clock::now();
    const auto at_pace = [&] {
      if (period.count() == 0) return;
      next_call += period;
      std::this_thread::sleep_until(next_call);
    };
    for (int call = 0; call < kRenderCalls; ++call) {
      if (sleepers && call % kBlock == 0) {
        for (int wake = 0; wake < kBlock; ++wake) {
          at_pace();
          wakes_alone.add(sleepers->wake());
        }
      }
      at_pace();
      const std::uint64_t wakes = g_futex_wakes.load(std::memory_order_relaxed);
      const auto cpu_began = bench::thread_cpu_time();
      t_counting_wakes = true;
      const auto began = std::chrono::steady_clock::now();
      fill_output_buffer(callback, device.data(), kBufferSamples * sizeof(float));
      const auto elapsed = std::chrono::steady_clock::now() - began;
      t_counting_wakes = false;
      const auto cpu = bench::thread_cpu_time() - cpu_began;
      benchmark::DoNotOptimize(device.data());
      most_wakes = std::max(most_wakes, g_futex_wakes.load(std::memory_order_relaxed) - wakes);
      worst = std::max(worst, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
      worst_cpu = std::max(worst_cpu, cpu);
      percentiles.add(elapsed);
    }
    const std::uint64_t all_wakes = g_futex_wakes.load() - wakes_before;
    const std::uint64_t drains = queue.drains_completed->load();

    // Ends every writer, those waiting for room or for a marker too.
    clear_playing(*queue.playing, queue.chunk_sender);
    writers.clear();

    state.counters["worst_us"] = double(worst.count()) / 1000.0;
    state.counters["worst_cpu_us"] = double(worst_cpu.count()) / 1000.0;
    state.counters["wakes_per_call"] = double(all_wakes) / kRenderCalls;
    state.counters["most_wakes_in_a_call"] = double(most_wakes);
    state.counters["drains_per_call"] = double(drains) / kRenderCalls;
    percentiles.report(state);
    if (sleepers) wakes_alone.report(state, "wake_");
  }
}

BENCHMARK(BM_RenderCallWithFourWriters)
    ->Arg(0)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  // The wake measured beside the paced calls serves the calls back to back too.
  const auto wake_p50 = results.counter("BM_RenderCallWithFourWriters/100", "wake_p50_us");
  const auto wake_p999 = results.counter("BM_RenderCallWithFourWriters/100", "wake_p999_us");
  for (const char* period : {"100", "0"}) {
    const std::string run = std::string("BM_RenderCallWithFourWriters/") + period;
    const std::string what =
        std::string("render call, 512 samples, four writers of 1-3-sample chunks and drains, ") +
        (std::string(period) == "0" ? "calls back to back" : std::string(period) + " us apart");
    const auto p50 = results.counter(run, "p50_us");
    const auto p999 = results.counter(run, "p999_us");
    const auto cpu = results.counter(run, "worst_cpu_us");
    // Beside the wake of four sleepers, which a call that finds waiters
    // makes: its cost and its tail are the kernel's, not the callback's.
    const struct {
      const char* name;
      std::optional<double> call;
      std::optional<double> wake;
    } percentiles[] = {{"p50", p50, wake_p50}, {"p99.9", p999, wake_p999}};
    for (const auto& [name, call, wake] : percentiles) {
      if (!call || !wake || *wake <= 0) continue;
      append_row({"render_contention_bench", what + ": " + name + " over the wake's", *call / *wake,
                  "x",
                  name + std::string(" ") + figure_text(*call, "us") +
                      "; the wake of four sleepers alone: " + name + " " + figure_text(*wake, "us"),
                  "within 1.2x", *call / *wake <= 1.2});
    }
    if (const auto worst = results.counter(run, "worst_us"); worst && cpu) {
      append_row({"render_contention_bench", what + ": worst call", *worst, "us",
                  "worst time on the CPU " + figure_text(*cpu, "us"), "", std::nullopt});
    }
    const auto mean = results.counter(run, "wakes_per_call");
    if (const auto most = results.counter(run, "most_wakes_in_a_call"); most && mean) {
      append_row({"render_contention_bench", what + ": futex wakes in one call, at most", *most, "",
                  "mean " + figure_text(*mean, "a call"), "at most 1", *most <= 1});
    }
  }
}
