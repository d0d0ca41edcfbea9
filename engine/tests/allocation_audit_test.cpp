// The audit's own counting and failing: what a scope sees, and that nothing
// outside a scope is counted or made to fail.
#include "allocation_audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "platform/audio_stream.h"
#include "platform/core_audio_access.h"
#include "virtual_audio_fixture.h"

namespace orvane::testing {
namespace {

// Keeps the compiler from eliding a new/delete pair it can see whole.
int* volatile g_escape = nullptr;

TEST(AllocationAudit, CountsAllocationsAndFreesInsideAScopeOnly) {
  reset_audit_counts();
  g_escape = new int(1);
  delete g_escape;
  EXPECT_EQ(audit_counts().memory, MemoryUse{});
  {
    AuditScope scope;
    g_escape = new int(2);
    delete g_escape;
  }
  const AuditCounts counts = audit_counts();
  EXPECT_EQ(counts.memory, (MemoryUse{.allocations = 1, .frees = 1}));
  EXPECT_EQ(counts.scopes, 1u);
}

// The calls the sanitizer does not see, made directly and through the C++
// library's clocks.
TEST(AllocationAudit, CountsStreamWritesAndClockReadsInsideAScopeOnly) {
  std::FILE* const sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  volatile int value = 7;  // keeps fprintf from being made into another call
  const auto calls = [&] {
    std::fprintf(sink, "%d\n", value);
    std::fputc('x', sink);
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    (void)std::chrono::steady_clock::now();
    (void)std::chrono::system_clock::now();
  };
  reset_audit_counts();
  calls();
  EXPECT_EQ(audit_counts().memory, MemoryUse{});
  {
    AuditScope scope;
    calls();
  }
  EXPECT_EQ(audit_counts().memory, (MemoryUse{.stream_writes = 2, .clock_reads = 3}));
  std::fclose(sink);
}

TEST(AllocationAudit, FailsAllocationsInsideAScopeOnlyWhileAsked) {
  {
    FailingAllocations failing;
    g_escape = new int(1);  // outside any scope: made as usual
    delete g_escape;
    AuditScope scope;
    EXPECT_THROW(g_escape = new int(2), std::bad_alloc);
    EXPECT_THROW(g_escape = new int[4], std::bad_alloc);
    EXPECT_EQ(new (std::nothrow) int(3), nullptr);
  }
  AuditScope scope;
  g_escape = new int(4);  // no longer failing
  delete g_escape;
}

// The audio layer's own input and render procedures, around callbacks that
// do nothing: a steady run neither allocates nor frees.
class AudioLayerAllocations : public VirtualAudioTest {
 protected:
  std::shared_ptr<VirtualAudioSystem> audited(Scenario scenario) {
    auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
    install_core_audio(std::make_shared<AuditingCoreAudio>(system));
    return system;
  }
};

TEST_F(AudioLayerAllocations, SteadyInputAndOutputProceduresNeitherAllocateNorFree) {
  auto system = audited(scenario_of({mic(u"mic", u"Mic", 2), speaker(u"spk", u"Speaker")}));
  std::atomic<std::uint64_t> buffers{0};
  auto input = AudioStream::build_input(
      {VirtualAudioSystem::device_id(0), 48000, 2, 480},
      [&](const void*, std::size_t) { buffers.fetch_add(1, std::memory_order_relaxed); },
      [](std::string_view) {}, [] {}, [] {});
  ASSERT_TRUE(input) << input.error();
  auto output = AudioStream::build_output(
      {VirtualAudioSystem::device_id(1), 48000, 2},
      [&](void* data, std::size_t bytes) {
        std::memset(data, 0, bytes);
        buffers.fetch_add(1, std::memory_order_relaxed);
      },
      [](std::string_view) {}, [] {}, [] {});
  ASSERT_TRUE(output) << output.error();
  system->step(VirtualAudioSystem::device_id(0), 2);
  system->step(VirtualAudioSystem::device_id(1), 2);

  reset_audit_counts();
  system->step(VirtualAudioSystem::device_id(0), 50);
  system->step(VirtualAudioSystem::device_id(1), 50);
  const AuditCounts counts = audit_counts();
  input->release();
  output->release();

  EXPECT_EQ(counts.scopes, 100u);
  EXPECT_EQ(buffers.load(), 104u);
  EXPECT_EQ(counts.memory, MemoryUse{});
}

}  // namespace
}  // namespace orvane::testing
