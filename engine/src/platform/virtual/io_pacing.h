// The pacing of a unit's I/O thread on the real clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

// How long after its start a unit's I/O thread runs the cycle that follows
// `frames_done` frames at `rate` Hz and `speed` times real time. Paced by the
// frames delivered, not by a buffer period, so that a buffer size changed
// while the unit runs keeps the unit at real time.
inline std::chrono::steady_clock::duration io_pacing_offset(std::uint64_t frames_done, double rate,
                                                            double speed) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(double(frames_done) / (rate * speed)));
}

}  // namespace orvane
