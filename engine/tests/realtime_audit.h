// Counts what an audio callback must never do: allocate, free, lock or write.
//
// Counting covers the calling thread while an AuditScope is open. The
// AuditingCoreAudio opens one around every input and render procedure it
// hands on to the audio system, so a test sees exactly what the audio layer
// and the roads do per buffer, and nothing of the virtual system's own
// bookkeeping around the cycle.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "forwarding_core_audio.h"

namespace orvane::testing {

struct AuditCounts {
  std::uint64_t allocations = 0;  // operator new, every form
  std::uint64_t frees = 0;        // operator delete of a non-null pointer
  std::uint64_t locks = 0;        // pthread mutex and rwlock acquisitions, tried or not
  std::uint64_t writes = 0;       // write(2) calls
  std::uint64_t scopes = 0;       // audited calls entered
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

// Passes everything on, except that each input or render callback set on a
// unit is replaced by one that runs the original inside an AuditScope.
class AuditingCoreAudio : public ForwardingCoreAudio {
 public:
  using ForwardingCoreAudio::ForwardingCoreAudio;

  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) override;

 private:
  static OSStatus audited_procedure(void* ref_con, AudioUnitRenderActionFlags* action_flags,
                                    const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                                    std::uint32_t frame_count, AudioBufferList* data);

  std::mutex mutex_;  // build-time only
  // One entry per callback set, never removed, so that a procedure running
  // late still finds its original.
  std::deque<AURenderCallbackStruct> originals_;
};

}  // namespace orvane::testing
