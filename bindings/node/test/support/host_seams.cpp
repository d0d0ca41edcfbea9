// Test-only, preloaded into a child node: counts V8's handles each time the
// module calls napi_call_function (the module looks that function up with
// dlsym, which this library stands in front of), and prints the first, last
// and largest count and how many calls there were when the process exits.
// node is one static executable, so its own napi_call_function comes before
// any preloaded one in a lookup: only the lookup itself can be redirected.
#include <dlfcn.h>
#include <node_api.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace v8 {
// Exported by node; declared here, as the test needs nothing else of V8.
class Isolate {
 public:
  static Isolate* GetCurrent();
};
class HandleScope {
 public:
  static int NumberOfHandles(Isolate* isolate);
};
}  // namespace v8

namespace {

using Dlsym = void* (*)(void*, const char*);
using CallFunction = decltype(&napi_call_function);

Dlsym real_dlsym() {
  static const Dlsym real = [] {
    for (const char* version : {"GLIBC_2.34", "GLIBC_2.2.5"}) {
      if (void* found = dlvsym(RTLD_NEXT, "dlsym", version)) return reinterpret_cast<Dlsym>(found);
    }
    return Dlsym{nullptr};
  }();
  return real;
}

std::atomic<CallFunction> g_real_call{nullptr};
std::atomic<long> g_calls{0};
std::atomic<int> g_first{-1};
std::atomic<int> g_last{-1};
std::atomic<int> g_most{-1};

napi_status counting_call_function(napi_env env, napi_value recv, napi_value func, size_t argc,
                                   const napi_value* argv, napi_value* result) {
  if (v8::Isolate* isolate = v8::Isolate::GetCurrent()) {
    const int handles = v8::HandleScope::NumberOfHandles(isolate);
    int unset = -1;
    g_first.compare_exchange_strong(unset, handles);
    g_last.store(handles);
    int most = g_most.load();
    while (handles > most && !g_most.compare_exchange_weak(most, handles)) {
    }
    g_calls.fetch_add(1);
  }
  return g_real_call.load()(env, recv, func, argc, argv, result);
}

__attribute__((destructor)) void report() {
  std::fprintf(stderr, "handle counts: calls=%ld first=%d last=%d most=%d\n", g_calls.load(),
               g_first.load(), g_last.load(), g_most.load());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(
    void* __restrict handle, const char* __restrict name) noexcept {
  const Dlsym real = real_dlsym();
  if (real == nullptr) return nullptr;
  if (handle != RTLD_DEFAULT || std::strcmp(name, "napi_call_function") != 0) {
    // An RTLD_NEXT lookup now starts after this library; its callers here
    // (node, a sanitizer's runtime) are all loaded before it.
    return real(handle, name);
  }
  g_real_call.store(reinterpret_cast<CallFunction>(real(handle, name)));
  return reinterpret_cast<void*>(&counting_call_function);
}
