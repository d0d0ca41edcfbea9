// CPU time of the whole process, for benchmarks that report the share of a
// core spent while something runs at real time, and of one thread, for
// those that tell a call's own work from its wait for a core.
#pragma once

#include <time.h>

#include <chrono>
#include <thread>

namespace orvane::bench {

inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What the calling thread has run so far; the time it waited for a core
// does not count.
inline std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The process's share of one core, in percent, while this thread sleeps for
// `period` and the process's other threads run.
inline double core_percent_over_sleep(std::chrono::steady_clock::duration period) {
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(period);
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  return 100.0 * cpu / wall;
}

}  // namespace orvane::bench
