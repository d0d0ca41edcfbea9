// The counting behind allocation_audit.h: this test binary's operator new
// and delete, which count, and fail on demand, inside an audit scope only;
// and its fprintf, fputc and clock_gettime, which count there and hand on to
// the C library's.
#include "allocation_audit.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace orvane::testing {

namespace {

// Per-thread nesting depth: counting is on while it is above 0, so a scope never counts another
// thread's calls.
thread_local int t_scope_depth = 0;

// Shared by all threads; relaxed adds suffice because the totals are read only after the audited
// work ends.
struct Totals {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> frees{0};
  std::atomic<std::uint64_t> stream_writes{0};
  std::atomic<std::uint64_t> clock_reads{0};
  std::atomic<std::uint64_t> scopes{0};
};

// Constant-initialised, so usable before any constructor runs.
constinit Totals g_totals;
// Nested FailingAllocations keep allocations failing until the last one closes.
constinit std::atomic<int> g_failing{0};  // FailingAllocations open

// Counts an allocation made in a scope: true when it must fail.
bool audit_allocation() {
  // Outside a scope an allocation is neither counted nor failed, so FailingAllocations affects
  // scoped allocations only.
  if (t_scope_depth == 0) return false;
  // Counted before the failing check, so an allocation made to fail still counts.
  g_totals.allocations.fetch_add(1, std::memory_order_relaxed);
  return g_failing.load(std::memory_order_relaxed) > 0;
}

void* allocate(std::size_t size) {
  if (audit_allocation()) throw std::bad_alloc();
  // Size 0 becomes 1 so that new still returns a distinct non-null pointer.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (audit_allocation()) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes a size that is a multiple of the alignment: a size of 20 at 16 gives (20 +
  // 15) / 16 * 16 = 32, and 0 becomes 16.
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (t_scope_depth > 0) g_totals.frees.fetch_add(1, std::memory_order_relaxed);
  // Blocks from both malloc and aligned_alloc go back through free, so every delete form can share
  // this.
  std::free(p);
}

void audit_call(std::atomic<std::uint64_t>& count) noexcept {
  if (t_scope_depth > 0) count.fetch_add(1, std::memory_order_relaxed);
}

// The definition this binary's own hides: the C library's.
template <typename Function>
Function* next_definition(const char* name) noexcept {
  // RTLD_NEXT searches the objects loaded after this one, skipping this binary's own definition.
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each counter is loaded separately, so while other threads are still counting the record is not
// one consistent moment.
AuditCounts audit_counts() {
  return AuditCounts{
      .memory = {.allocations = g_totals.allocations.load(),
                 .frees = g_totals.frees.load(),
                 .stream_writes = g_totals.stream_writes.load(),
                 .clock_reads = g_totals.clock_reads.load()},
      .scopes = g_totals.scopes.load(),
  };
}

void reset_audit_counts() {
  g_totals.allocations = 0;
  g_totals.frees = 0;
  g_totals.stream_writes = 0;
  g_totals.clock_reads = 0;
  g_totals.scopes = 0;
}

AuditScope::AuditScope() {
  ++t_scope_depth;
  g_totals.scopes.fetch_add(1, std::memory_order_relaxed);
}

// Only the depth drops here; scopes counts entries and never goes down.
AuditScope::~AuditScope() { --t_scope_depth; }

FailingAllocations::FailingAllocations() { g_failing.fetch_add(1); }

FailingAllocations::~FailingAllocations() { g_failing.fetch_sub(1); }

}  // namespace orvane::testing

using orvane::testing::allocate;
using orvane::testing::allocate_aligned;
using orvane::testing::audit_call;
using orvane::testing::g_totals;
using orvane::testing::next_definition;
using orvane::testing::release;

// ---- what RealtimeSanitizer does not intercept ----------------------------------
// Defined in the executable, these come first for every caller, the C++
// library's clocks included.

extern "C" int fprintf(std::FILE* stream, const char* format, ...) {
  audit_call(g_totals.stream_writes);
  std::va_list arguments;
  va_start(arguments, format);
  // Forwards to vfprintf, which this binary does not define, so each call is counted once.
  const int written = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

extern "C" int fputc(int c, std::FILE* stream) {
  // Looked up once, on the first call, through a static local.
  static auto* const next = next_definition<int(int, std::FILE*)>("fputc");
  audit_call(g_totals.stream_writes);
  return next(c, stream);
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
  static auto* const next = next_definition<int(clockid_t, timespec*)>("clock_gettime");
  // std::chrono's clocks read through this, which is why the test expects 3 reads: one direct call
  // and two clock reads.
  audit_call(g_totals.clock_reads);
  return next(clock, time);
}

// ---- operator new and delete, every replaceable form ----------------------------

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms turn any bad_alloc, whether forced by an audit or from malloc, into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

// Every delete form ignores size and alignment and shares release, so all of them count a free the
// same way.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
