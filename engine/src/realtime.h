// What the audio threads' procedures tell the compiler and RealtimeSanitizer
// (clang's -fsanitize=realtime, the ORVANE_RTSAN build). Inside a procedure
// marked ORVANE_NONBLOCKING, and in everything it calls, the sanitizer
// reports each allocation, free, lock, sleep, system call and stream write,
// except inside a RealtimeExemption.
#pragma once

// The function-type attribute goes after the parameter list and noexcept
// (a procedure the platform calls must not let an exception out):
//   static OSStatus proc(void* context) noexcept ORVANE_NONBLOCKING;
// Compilers without it (g++) see nothing.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define ORVANE_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef ORVANE_NONBLOCKING
#define ORVANE_NONBLOCKING
#endif

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define ORVANE_REALTIME_SANITIZER 1
#endif
#endif

#ifdef ORVANE_REALTIME_SANITIZER
#include <sanitizer/rtsan_interface.h>
#endif

namespace orvane {

// A deliberate call on an audio thread that the sanitizer would report: it
// checks nothing on this thread for the exemption's scope. Every use says in
// one line why the call is deliberate. An empty type outside a sanitized
// build.
class RealtimeExemption {
 public:
  RealtimeExemption() = default;
  ~RealtimeExemption() {}  // user-provided: an unused exemption is no warning
  RealtimeExemption(const RealtimeExemption&) = delete;
  RealtimeExemption& operator=(const RealtimeExemption&) = delete;

 private:
#ifdef ORVANE_REALTIME_SANITIZER
  __rtsan::ScopedDisabler disabler_;
#endif
};

}  // namespace orvane
