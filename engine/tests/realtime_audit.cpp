// The counting behind realtime_audit.h: this test binary's operator new and
// delete, and interposed pthread lock and write(2) entry points that forward
// to the next definition (libc's, or a sanitizer's).
#include "realtime_audit.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvane::testing {

namespace {

// Nesting depth of open AuditScopes on this thread; counting happens only while it is above zero,
// so other threads' allocations or locks during an audited callback are not counted.
thread_local int t_scope_depth = 0;

// Totals shared by all threads; each field is atomic because audited callbacks on different
// threads may add to them at the same time.
struct Totals {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> frees{0};
  std::atomic<std::uint64_t> locks{0};
  std::atomic<std::uint64_t> writes{0};
  std::atomic<std::uint64_t> scopes{0};
};

// Constant-initialised, so usable before any constructor runs.
constinit Totals g_totals;

// Adds one only inside an audit scope on this thread. Relaxed ordering is enough because the
// counters are only summed and never used to order other memory.
void count(std::atomic<std::uint64_t>& counter) {
  if (t_scope_depth > 0) counter.fetch_add(1, std::memory_order_relaxed);
}

// Looks up the definition of name that follows this one in symbol lookup order, so each interposed
// entry point can forward instead of calling itself.
template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Zero bytes becomes one because operator new must return a distinct non-null pointer even for
// size 0, and malloc(0) may return null, which would then throw.
void* allocate(std::size_t size) {
  count(g_totals.allocations);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  count(g_totals.allocations);
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds size up to a multiple of the alignment for aligned_alloc: size 10 with alignment 64
  // gives (10 + 63) / 64 * 64 = 64; size 0 gives 0, which the next line replaces by one alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
  throw std::bad_alloc();
}

// Shared by every delete form: memory from malloc and from aligned_alloc is returned with free, so
// size and alignment arguments can be ignored.
void release(void* p) noexcept {
  // Deleting null is allowed; returning first keeps it out of the free count.
  if (p == nullptr) return;
  count(g_totals.frees);
  std::free(p);
}

}  // namespace

// Each counter is loaded on its own, so while other threads are inside scopes the five values may
// come from slightly different moments.
AuditCounts audit_counts() {
  return AuditCounts{
      .allocations = g_totals.allocations.load(),
      .frees = g_totals.frees.load(),
      .locks = g_totals.locks.load(),
      .writes = g_totals.writes.load(),
      .scopes = g_totals.scopes.load(),
  };
}

void reset_audit_counts() {
  g_totals.allocations = 0;
  g_totals.frees = 0;
  g_totals.locks = 0;
  g_totals.writes = 0;
  g_totals.scopes = 0;
}

// Each scope, nested or not, adds one to scopes, independently of whether counting was already on.
AuditScope::AuditScope() {
  ++t_scope_depth;
  g_totals.scopes.fetch_add(1, std::memory_order_relaxed);
}

// Must run on the thread that constructed the scope; copying is deleted so one scope cannot
// decrement twice.
AuditScope::~AuditScope() { --t_scope_depth; }

OSStatus AuditingCoreAudio::AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property,
                                                 AudioUnitScope scope, AudioUnitElement element,
                                                 const void* data, std::uint32_t data_size) {
  // Only the two callback properties are rewritten; any other property, or a null or wrongly sized
  // payload, is forwarded unchanged.
  const bool is_callback = property == kAudioUnitProperty_SetRenderCallback ||
                           property == kAudioOutputUnitProperty_SetInputCallback;
  if (!is_callback || data == nullptr || data_size != sizeof(AURenderCallbackStruct)) {
    return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, data,
                                                     data_size);
  }
  const auto& original = *static_cast<const AURenderCallbackStruct*>(data);
  // A null procedure clears the callback, so there is nothing to wrap and the request passes
  // through as given.
  if (original.inputProc == nullptr) {
    return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, data,
                                                     data_size);
  }
  AURenderCallbackStruct audited{};
  {
    // Guards originals_ against units being configured from several threads at once; it is
    // released before forwarding, so the forwarded call is made without holding it.
    std::lock_guard lock(mutex_);
    // A deque keeps references to existing elements valid across push_back, so refcons handed out
    // earlier still point at their originals.
    originals_.push_back(original);
    // The audio system will call audited_procedure with the stored copy as refcon; the copy
    // carries the caller's own procedure and refcon.
    audited = AURenderCallbackStruct{audited_procedure, &originals_.back()};
  }
  return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, &audited,
                                                   sizeof(audited));
}

OSStatus AuditingCoreAudio::audited_procedure(void* ref_con,
                                              AudioUnitRenderActionFlags* action_flags,
                                              const AudioTimeStamp* time_stamp,
                                              std::uint32_t bus_number, std::uint32_t frame_count,
                                              AudioBufferList* data) {
  // ref_con is the deque entry stored when the callback was set.
  const auto& original = *static_cast<const AURenderCallbackStruct*>(ref_con);
  // Open for the whole original call and closed on return, so counts cover the procedure's work on
  // this thread and nothing the audio system does around it.
  AuditScope scope;
  return original.inputProc(original.inputProcRefCon, action_flags, time_stamp, bus_number,
                            frame_count, data);
}

}  // namespace orvane::testing

using orvane::testing::allocate;
using orvane::testing::allocate_aligned;
using orvane::testing::release;

// ---- operator new and delete, every replaceable form ----------------------------

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms turn a failed allocation into null; the attempt is still counted, because
// allocate counts before trying.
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
// The aligned forms serve types whose alignment exceeds the default new alignment.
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

// ---- locks and writes ---------------------------------------------------------

extern "C" {

// The next definition is resolved once, on first call, and kept in a function-local static. The
// lock is counted before forwarding, whether or not it then blocks.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  static const auto next =
      orvane::testing::next_definition<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  orvane::testing::count(orvane::testing::g_totals.locks);
  return next(mutex);
}

// A trylock counts even when it fails to take the mutex, since counting happens before the result
// is known.
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  static const auto next =
      orvane::testing::next_definition<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  orvane::testing::count(orvane::testing::g_totals.locks);
  return next(mutex);
}

// Read and write acquisitions of rwlocks add to the same locks total as mutexes.
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  static const auto next =
      orvane::testing::next_definition<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
  orvane::testing::count(orvane::testing::g_totals.locks);
  return next(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  static const auto next =
      orvane::testing::next_definition<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
  orvane::testing::count(orvane::testing::g_totals.locks);
  return next(lock);
}

// Every call counts, on any descriptor and including zero-length writes.
ssize_t write(int fd, const void* data, size_t size) {
  static const auto next =
      orvane::testing::next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  orvane::testing::count(orvane::testing::g_totals.writes);
  return next(fd, data, size);
}

}  // extern "C"
