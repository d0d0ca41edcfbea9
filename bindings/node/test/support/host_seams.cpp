// Test-only, preloaded into a child node. The module looks up each Node-API
// function with dlsym, which this library stands in front of, so that it can
// hand the module functions of its own for a few of them:
// - napi_call_function counts V8's handles at each call, and the first,
//   last and largest count and how many calls there were are printed when
//   the process exits;
// - while the environment variable ORVANE_HOST_ENDING is set (process.env
//   sets it for real), napi_call_function, napi_create_promise,
//   napi_resolve_deferred, napi_reject_deferred, napi_unwrap and napi_throw
//   answer napi_pending_exception without calling the host, as node answers
//   once an environment is ending, while JavaScript in fact runs on and can
//   see what the module returns (ORVANE_HOST_ENDING_AT sets it at the first
//   call of the function it names);
// - every method whose name ends in "Async" is counted as it returns, and
//   how many calls returned something other than a promise (no value, as a
//   member that fails returns) is printed when the process exits: the count
//   of what the host hands to JavaScript, which a terminating worker's own
//   code seldom lives to see.
// node is one static executable, so its own functions come before any
// preloaded one in a lookup: only the lookup itself can be redirected.
#include <dlfcn.h>
#include <node_api.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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
using CreatePromise = decltype(&napi_create_promise);
using ConcludeDeferred = decltype(&napi_resolve_deferred);
using Unwrap = decltype(&napi_unwrap);
using Throw = decltype(&napi_throw);
using DefineClass = decltype(&napi_define_class);
using DefineProperties = decltype(&napi_define_properties);
using GetCallbackInfo = decltype(&napi_get_cb_info);
using IsPromise = decltype(&napi_is_promise);

Dlsym real_dlsym() {
  static const Dlsym real = [] {
    for (const char* version : {"GLIBC_2.34", "GLIBC_2.2.5"}) {
      if (void* found = dlvsym(RTLD_NEXT, "dlsym", version)) return reinterpret_cast<Dlsym>(found);
    }
    return Dlsym{nullptr};
  }();
  return real;
}

// Whether the host answers as an ending one. ORVANE_HOST_ENDING_AT names a
// seamed function at whose first call the ending begins: in the middle of
// a member, as it does when a worker is terminated while the member runs.
bool host_ending(const char* function) {
  if (const char* at = std::getenv("ORVANE_HOST_ENDING_AT");
      at != nullptr && std::strcmp(at, function) == 0) {
    setenv("ORVANE_HOST_ENDING", "1", 1);
  }
  return std::getenv("ORVANE_HOST_ENDING") != nullptr;
}

std::atomic<CallFunction> g_real_call{nullptr};
std::atomic<CreatePromise> g_real_create_promise{nullptr};
std::atomic<ConcludeDeferred> g_real_resolve{nullptr};
std::atomic<ConcludeDeferred> g_real_reject{nullptr};
std::atomic<Unwrap> g_real_unwrap{nullptr};
std::atomic<Throw> g_real_throw{nullptr};
std::atomic<DefineClass> g_real_define_class{nullptr};
std::atomic<DefineProperties> g_real_define_properties{nullptr};
std::atomic<long> g_calls{0};
std::atomic<int> g_first{-1};
std::atomic<int> g_last{-1};
std::atomic<int> g_most{-1};

napi_status seam_call_function(napi_env env, napi_value recv, napi_value func, size_t argc,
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
  if (host_ending("napi_call_function")) return napi_pending_exception;
  return g_real_call.load()(env, recv, func, argc, argv, result);
}

napi_status seam_create_promise(napi_env env, napi_deferred* deferred, napi_value* promise) {
  if (host_ending("napi_create_promise")) return napi_pending_exception;
  return g_real_create_promise.load()(env, deferred, promise);
}

napi_status seam_resolve_deferred(napi_env env, napi_deferred deferred, napi_value value) {
  if (host_ending("napi_resolve_deferred")) return napi_pending_exception;
  return g_real_resolve.load()(env, deferred, value);
}

napi_status seam_reject_deferred(napi_env env, napi_deferred deferred, napi_value value) {
  if (host_ending("napi_reject_deferred")) return napi_pending_exception;
  return g_real_reject.load()(env, deferred, value);
}

napi_status seam_unwrap(napi_env env, napi_value object, void** result) {
  if (host_ending("napi_unwrap")) return napi_pending_exception;
  return g_real_unwrap.load()(env, object, result);
}

napi_status seam_throw(napi_env env, napi_value error) {
  if (host_ending("napi_throw")) return napi_pending_exception;
  return g_real_throw.load()(env, error);
}

// ---- the asynchronous methods, counted as they return ----------------------

// One per method callback, whichever environment defines it; a method's
// data is its slot, so the module's own must be empty.
struct CountedMethod {
  std::atomic<napi_callback> method{nullptr};
};
CountedMethod g_counted[16];
std::atomic<long> g_async_calls{0};
std::atomic<long> g_async_non_promises{0};
// Not a function the module looks up.
IsPromise is_promise() {
  static const IsPromise found =
      reinterpret_cast<IsPromise>(real_dlsym()(RTLD_DEFAULT, "napi_is_promise"));
  return found;
}
GetCallbackInfo get_cb_info() {
  static const GetCallbackInfo found =
      reinterpret_cast<GetCallbackInfo>(real_dlsym()(RTLD_DEFAULT, "napi_get_cb_info"));
  return found;
}

napi_value counted_method(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  get_cb_info()(env, info, nullptr, nullptr, nullptr, &data);
  const napi_value result = static_cast<CountedMethod*>(data)->method.load()(env, info);
  bool promise = false;
  if (result != nullptr && is_promise()(env, result, &promise) != napi_ok) promise = false;
  g_async_calls.fetch_add(1);
  if (!promise) g_async_non_promises.fetch_add(1);
  return result;
}

CountedMethod* slot_of(napi_callback method) {
  for (CountedMethod& slot : g_counted) {
    napi_callback empty = nullptr;
    if (slot.method.compare_exchange_strong(empty, method) || empty == method) return &slot;
  }
  return nullptr;
}

bool asynchronous(const napi_property_descriptor& property) {
  constexpr std::string_view kSuffix = "Async";
  if (property.utf8name == nullptr || property.method == nullptr || property.data != nullptr) {
    return false;
  }
  const std::string_view name = property.utf8name;
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

std::vector<napi_property_descriptor> counting(size_t count,
                                               const napi_property_descriptor* properties) {
  std::vector<napi_property_descriptor> counted(properties, properties + count);
  for (napi_property_descriptor& property : counted) {
    if (!asynchronous(property)) continue;
    if (CountedMethod* slot = slot_of(property.method)) {
      property.method = counted_method;
      property.data = slot;
    }
  }
  return counted;
}

napi_status seam_define_class(napi_env env, const char* name, size_t length,
                              napi_callback constructor, void* data, size_t count,
                              const napi_property_descriptor* properties, napi_value* result) {
  const std::vector<napi_property_descriptor> counted = counting(count, properties);
  return g_real_define_class.load()(env, name, length, constructor, data, count, counted.data(),
                                    result);
}

napi_status seam_define_properties(napi_env env, napi_value object, size_t count,
                                   const napi_property_descriptor* properties) {
  const std::vector<napi_property_descriptor> counted = counting(count, properties);
  return g_real_define_properties.load()(env, object, count, counted.data());
}

template <typename Function>
void* stand_in(std::atomic<Function>& real, void* found, Function seam) {
  real.store(reinterpret_cast<Function>(found));
  return reinterpret_cast<void*>(seam);
}

__attribute__((destructor)) void report() {
  std::fprintf(stderr, "handle counts: calls=%ld first=%d last=%d most=%d\n", g_calls.load(),
               g_first.load(), g_last.load(), g_most.load());
  std::fprintf(stderr, "asynchronous methods: calls=%ld non-promises=%ld\n", g_async_calls.load(),
               g_async_non_promises.load());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(
    void* __restrict handle, const char* __restrict name) noexcept {
  const Dlsym real = real_dlsym();
  if (real == nullptr) return nullptr;
  // An RTLD_NEXT lookup now starts after this library; its callers here
  // (node, a sanitizer's runtime) are all loaded before it.
  void* found = real(handle, name);
  if (handle != RTLD_DEFAULT || found == nullptr) return found;
  if (std::strcmp(name, "napi_call_function") == 0) {
    return stand_in(g_real_call, found, &seam_call_function);
  }
  if (std::strcmp(name, "napi_create_promise") == 0) {
    return stand_in(g_real_create_promise, found, &seam_create_promise);
  }
  if (std::strcmp(name, "napi_resolve_deferred") == 0) {
    return stand_in(g_real_resolve, found, &seam_resolve_deferred);
  }
  if (std::strcmp(name, "napi_reject_deferred") == 0) {
    return stand_in(g_real_reject, found, &seam_reject_deferred);
  }
  if (std::strcmp(name, "napi_unwrap") == 0) return stand_in(g_real_unwrap, found, &seam_unwrap);
  if (std::strcmp(name, "napi_throw") == 0) return stand_in(g_real_throw, found, &seam_throw);
  if (std::strcmp(name, "napi_define_class") == 0) {
    return stand_in(g_real_define_class, found, &seam_define_class);
  }
  if (std::strcmp(name, "napi_define_properties") == 0) {
    return stand_in(g_real_define_properties, found, &seam_define_properties);
  }
  return found;
}
