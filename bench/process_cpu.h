// CPU time of the whole process, for benchmarks that report the share of a
// core spent while something runs at real time.
#pragma once

#include <time.h>

namespace orvane::bench {

inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace orvane::bench
