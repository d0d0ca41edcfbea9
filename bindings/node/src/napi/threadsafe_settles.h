// Promises settled on the JavaScript thread from a thread of the module's
// own, through a thread-safe function with no JavaScript function of its
// own. It keeps the event loop alive only while a promise it made is
// unsettled, and an environment cleanup hook ends the posting thread with
// the environment.
//
// Why not ThreadsafeFunction: that one serves a thread that calls a
// JavaScript function, may outlive its object and is not ended by the
// environment, so it keeps the loop alive until released and checks, under
// a lock, whether the host has finalized the function. Here there is no
// function to call, the owner lives on the JavaScript thread, the loop must
// not be held while nothing is awaited, and the hook ends the posting
// thread before the function goes: post() needs no lock and never meets a
// finalized function.
#pragma once

#include <node_api.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "napi/errors.h"

namespace orvane::napi {

// A promise made by ThreadsafeSettles::expect(), to be settled through post().
// Dropped unposted, the promise stays unsettled: harmless for one that never
// reached JavaScript, or in an environment that is ending.
struct SettleTicket {
  napi_deferred deferred = nullptr;
  std::optional<JsError> error;  // rejects with it when present
};

// Used on the JavaScript thread, except post().
class ThreadsafeSettles {
 public:
  // Runs in the environment's cleanup hook, once the function has been
  // released with abort: it must end every thread that may still call
  // post(), and drop what they hold, before it returns.
  using OnEnding = std::move_only_function<void()>;

  // `resource_name` names the function in the host's async hooks.
  static JsResult<std::unique_ptr<ThreadsafeSettles>> create(napi_env env,
                                                             std::string_view resource_name,
                                                             OnEnding on_ending);
  ThreadsafeSettles(const ThreadsafeSettles&) = delete;
  ThreadsafeSettles& operator=(const ThreadsafeSettles&) = delete;
  // Removes the hook and releases the function, unless the hook has run.
  // Settles posted before are still made. No post() may follow or run now.
  ~ThreadsafeSettles();

  // A new promise and its ticket; the event loop stays alive until the
  // ticket's settle has been made or give_up() ends the wait for it.
  JsResult<std::pair<napi_value, std::unique_ptr<SettleTicket>>> expect();
  // For a promise of expect() whose ticket was dropped unposted, one that
  // never reaches JavaScript: settles it through its `deferred`, so that the
  // host frees it, and stops waiting for it.
  void give_up(napi_deferred deferred);
  // Whether a promise of expect() is still unsettled.
  bool any_outstanding() const;

  // Any thread; never blocks or throws. Settles the ticket's promise on the
  // JavaScript thread after every ticket posted before it. Once the
  // environment is ending the ticket is dropped unsettled.
  void post(std::unique_ptr<SettleTicket> ticket) noexcept;

 private:
  struct Line;
  ThreadsafeSettles(napi_env env, Line* line, OnEnding on_ending);
  static void on_cleanup(void* self);
  static void call_js(napi_env env, napi_value callback, void* context, void* data);
  static void finalize(napi_env env, void* data, void* hint);

  napi_env env_;
  Line* line_;  // the function's, freed by its finalizer
  OnEnding on_ending_;
  bool ended_ = false;  // the hook has run, or set-up failed: function and hook are gone
};

// A promise settled now: resolved with undefined, or rejected with `error`.
JsResult<napi_value> settled_promise(napi_env env, const std::optional<JsError>& error);

}  // namespace orvane::napi
