// Counts the allocations and frees made on the audio threads, and the calls
// there that RealtimeSanitizer does not intercept; makes allocations fail on
// demand.
//
// RealtimeSanitizer reports any allocation inside the audio procedures, but
// not the deliberate ones inside an exemption (the capture channel growing
// for a lagging worker, a new buffer size), and nothing in a build without
// it. The count says what it cannot: that a steady run takes and gives back
// no memory at all. Nor does it see fprintf, fputc or clock_gettime (which
// std::chrono's clocks read); this binary's own definitions of those count
// them, in every build.
//
// Counting covers the calling thread while an AuditScope is open. The
// AuditingCoreAudio opens one around every input and render procedure it
// hands on to the audio system, so a test sees exactly what the audio layer
// and the roads do per buffer, and nothing of the virtual system's own
// bookkeeping around the cycle (its host time stamp included).
#pragma once

#include <cstdint>
#include <ostream>

#include "wrapping_core_audio.h"

namespace orvane::testing {

// What a steady run must not do, in one comparable record: memory, and the
// calls the sanitizer misses.
struct MemoryUse {
  std::uint64_t allocations = 0;    // operator new, every form, failed ones too
  std::uint64_t frees = 0;          // operator delete of a non-null pointer
  std::uint64_t stream_writes = 0;  // fprintf, fputc
  std::uint64_t clock_reads = 0;    // clock_gettime

  friend bool operator==(const MemoryUse&, const MemoryUse&) = default;
  friend std::ostream& operator<<(std::ostream& out, const MemoryUse& use) {
    return out << use.allocations << " allocations, " << use.frees << " frees, "
               << use.stream_writes << " stream writes, " << use.clock_reads << " clock reads";
  }
};

struct AuditCounts {
  MemoryUse memory;
  std::uint64_t scopes = 0;  // audited calls entered
};

// Totals over every scope since the last reset, on all threads.
AuditCounts audit_counts();
void reset_audit_counts();

// Counts on this thread for its lifetime; scopes nest.
class AuditScope {
 public:
  AuditScope();
  ~AuditScope();
  AuditScope(const AuditScope&) = delete;
  AuditScope& operator=(const AuditScope&) = delete;
};

// While one is open, every allocation inside an audit scope fails, on any
// thread: operator new throws std::bad_alloc, its nothrow forms give null.
// What runs outside the scopes (the test, the virtual system) is untouched.
class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Runs every input and render procedure inside an AuditScope.
class AuditingCoreAudio final : public WrappingCoreAudio {
 public:
  using WrappingCoreAudio::WrappingCoreAudio;

 protected:
  OSStatus around(const AURenderCallbackStruct& original, AudioUnitRenderActionFlags* action_flags,
                  const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                  std::uint32_t frame_count, AudioBufferList* data) override {
    const AuditScope scope;
    return call(original, action_flags, time_stamp, bus_number, frame_count, data);
  }
};

}  // namespace orvane::testing
