#include "wake_word.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#elif defined(__APPLE__)
// The kernel's compare-and-wait, which the system's C++ library uses for
// atomic waits; the timeout is in microseconds, 0 meaning none.
extern "C" int __ulock_wait(std::uint32_t operation, void* address, std::uint64_t value,
                            std::uint32_t timeout_us);
extern "C" int __ulock_wake(std::uint32_t operation, void* address, std::uint64_t wake_value);
#else
#include <thread>
#endif

namespace orvane {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

#if defined(__linux__)

namespace {

// One futex call; returns when woken, when the word no longer holds `seen`,
// on a signal, or after `timeout` when one is given.
void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                const timespec* timeout) {
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
          timeout, nullptr, 0);
}

}  // namespace

void WakeWord::sleep_while_unchanged(std::uint32_t seen) const { futex_wait(word_, seen, nullptr); }

bool WakeWord::sleep_while_unchanged_until(std::uint32_t seen,
                                           std::chrono::steady_clock::time_point deadline) const {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>(nanoseconds.count())};
  futex_wait(word_, seen, &timeout);
  return true;
}

void WakeWord::wake_sleepers() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

#elif defined(__APPLE__)

namespace {

constexpr std::uint32_t kCompareAndWait = 1;   // UL_COMPARE_AND_WAIT, a 32-bit word
constexpr std::uint32_t kWakeAll = 0x100;      // ULF_WAKE_ALL
constexpr std::uint32_t kNoErrno = 0x1000000;  // ULF_NO_ERRNO

void* address_of(const std::atomic<std::uint32_t>& word) {
  return const_cast<std::atomic<std::uint32_t>*>(&word);
}

}  // namespace

void WakeWord::sleep_while_unchanged(std::uint32_t seen) const {
  __ulock_wait(kCompareAndWait | kNoErrno, address_of(word_), seen, 0);
}

bool WakeWord::sleep_while_unchanged_until(std::uint32_t seen,
                                           std::chrono::steady_clock::time_point deadline) const {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  const auto micros = std::chrono::ceil<std::chrono::microseconds>(left).count();
  const auto timeout = static_cast<std::uint32_t>(std::min<long long>(micros, UINT32_MAX));
  __ulock_wait(kCompareAndWait | kNoErrno, address_of(word_), seen, timeout);
  return true;
}

void WakeWord::wake_sleepers() {
  __ulock_wake(kCompareAndWait | kWakeAll | kNoErrno, address_of(word_), 0);
}

#else

// Elsewhere the untimed sleep is the standard library's atomic wait, which
// wakes without a lock on the platforms it is built for; the timed one looks
// at the word every millisecond.
void WakeWord::sleep_while_unchanged(std::uint32_t seen) const {
  word_.wait(seen, std::memory_order_seq_cst);
}

bool WakeWord::sleep_while_unchanged_until(std::uint32_t seen,
                                           std::chrono::steady_clock::time_point deadline) const {
  if (std::chrono::steady_clock::now() >= deadline) return false;
  if (word_.load(std::memory_order_seq_cst) == seen) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WakeWord::wake_sleepers() { word_.notify_all(); }

#endif

}  // namespace orvane
