// Counts the allocations and frees made on the audio threads, and makes
// them fail on demand.
//
// RealtimeSanitizer reports any allocation inside the audio procedures, but
// not the deliberate ones inside an exemption (the capture channel growing
// for a lagging worker, a new buffer size), and nothing in a build without
// it. The count says what it cannot: that a steady run takes and gives back
// no memory at all.
//
// Counting covers the calling thread while an AuditScope is open. The
// AuditingCoreAudio opens one around every input and render procedure it
// hands on to the audio system, so a test sees exactly what the audio layer
// and the roads do per buffer, and nothing of the virtual system's own
// bookkeeping around the cycle.
#pragma once

#include <cstdint>
#include <ostream>

#include "wrapping_core_audio.h"

namespace orvane::testing {

// What a steady run must not do, in one comparable record.
struct MemoryUse {
  std::uint64_t allocations = 0;  // operator new, every form, failed ones too
  std::uint64_t frees = 0;        // operator delete of a non-null pointer

  friend bool operator==(const MemoryUse&, const MemoryUse&) = default;
  friend std::ostream& operator<<(std::ostream& out, const MemoryUse& use) {
    return out << use.allocations << " allocations, " << use.frees << " frees";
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
