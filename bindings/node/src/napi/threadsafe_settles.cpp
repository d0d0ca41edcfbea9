#include "napi/threadsafe_settles.h"

#include <atomic>

#include "napi/functions.h"

namespace orvane::napi {

// What the function's call-js and finalizer share with the owner. The owner
// lets go of it when it releases the function; the finalizer frees it.
struct ThreadsafeSettles::Line {
  napi_threadsafe_function function = nullptr;
  // Cleared by the first call on the function that fails, and by the release:
  // the function is never touched again then.
  std::atomic<bool> usable{true};
  std::size_t outstanding = 0;  // JavaScript thread
};

namespace {

napi_status settle(napi_env env, napi_deferred deferred, const std::optional<JsError>& error) {
  if (!error) {
    napi_value undefined = nullptr;
    const napi_status status = api().napi_get_undefined(env, &undefined);
    if (status != napi_ok) return status;
    return api().napi_resolve_deferred(env, deferred, undefined);
  }
  napi_value value = js_error_to_value(env, *error);
  if (value == nullptr) return napi_generic_failure;
  return api().napi_reject_deferred(env, deferred, value);
}

}  // namespace

JsResult<std::unique_ptr<ThreadsafeSettles>> ThreadsafeSettles::create(
    napi_env env, std::string_view resource_name, OnEnding on_ending) {
  napi_value resource = nullptr;
  napi_status status =
      api().napi_create_string_utf8(env, resource_name.data(), resource_name.size(), &resource);
  if (status != napi_ok) {
    return fail(status, "Failed to create the resource name string of the threadsafe function");
  }
  auto line = std::make_unique<Line>();
  // Made first, so that nothing can fail between the function's creation
  // and the hand-over of the line to its finalizer.
  std::unique_ptr<ThreadsafeSettles> settles(
      new ThreadsafeSettles(env, line.get(), std::move(on_ending)));
  settles->ended_ = true;  // no function yet
  status = api().napi_create_threadsafe_function(env, nullptr, nullptr, resource, 0, 1, line.get(),
                                                 finalize, line.get(), call_js, &line->function);
  if (status != napi_ok) return fail(status, "Failed to create threadsafe function");
  line.release();  // the finalizer frees it from here on
  settles->ended_ = false;
  // Added after the function, so that it runs before the function's own
  // cleanup: hooks run newest first.
  status = api().napi_add_env_cleanup_hook(env, on_cleanup, settles.get());
  if (status == napi_ok) {
    status = api().napi_unref_threadsafe_function(env, settles->line_->function);
    if (status != napi_ok) api().napi_remove_env_cleanup_hook(env, on_cleanup, settles.get());
  }
  if (status != napi_ok) {
    settles->line_->usable.store(false);
    api().napi_release_threadsafe_function(settles->line_->function, napi_tsfn_abort);
    settles->ended_ = true;  // nothing left to remove or release
    return fail(status, "Failed to set up the threadsafe function");
  }
  return settles;
}

ThreadsafeSettles::ThreadsafeSettles(napi_env env, Line* line, OnEnding on_ending)
    : env_(env), line_(line), on_ending_(std::move(on_ending)) {}

ThreadsafeSettles::~ThreadsafeSettles() {
  // After the hook the function may be gone already.
  if (ended_) return;
  api().napi_remove_env_cleanup_hook(env_, on_cleanup, this);
  if (line_->usable.exchange(false)) {
    api().napi_release_threadsafe_function(line_->function, napi_tsfn_release);
  }
}

JsResult<std::pair<napi_value, std::unique_ptr<SettleTicket>>> ThreadsafeSettles::expect() {
  auto ticket = std::make_unique<SettleTicket>();
  napi_value promise = nullptr;
  napi_status status = api().napi_create_promise(env_, &ticket->deferred, &promise);
  if (status != napi_ok) return fail(status, "Failed to create the promise of the wait");
  if (line_->outstanding == 0) {
    status = line_->usable.load() ? api().napi_ref_threadsafe_function(env_, line_->function)
                                  : napi_closing;
    if (status != napi_ok) {
      line_->usable.store(false);
      // The promise never reaches JavaScript; settled anyway so that the host frees it.
      settle(env_, ticket->deferred, std::nullopt);
      return fail(status, "Failed to keep the event loop alive for the wait");
    }
  }
  ++line_->outstanding;
  return std::pair{promise, std::move(ticket)};
}

void ThreadsafeSettles::give_up(napi_deferred deferred) {
  settle(env_, deferred, std::nullopt);
  if (--line_->outstanding == 0 && line_->usable.load() &&
      api().napi_unref_threadsafe_function(env_, line_->function) != napi_ok) {
    line_->usable.store(false);
  }
}

bool ThreadsafeSettles::any_outstanding() const { return line_->outstanding > 0; }

void ThreadsafeSettles::post(std::unique_ptr<SettleTicket> ticket) noexcept {
  if (!line_->usable.load()) return;
  // A queued ticket belongs to the host until call_js takes it.
  if (api().napi_call_threadsafe_function(line_->function, ticket.get(), napi_tsfn_nonblocking) ==
      napi_ok) {
    ticket.release();
  } else {
    line_->usable.store(false);
  }
}

void ThreadsafeSettles::on_cleanup(void* self_pointer) {
  auto& self = *static_cast<ThreadsafeSettles*>(self_pointer);
  self.ended_ = true;
  // Calls made from now on fail; the function goes once the hooks are done.
  if (self.line_->usable.exchange(false)) {
    api().napi_release_threadsafe_function(self.line_->function, napi_tsfn_abort);
  }
  if (self.on_ending_) self.on_ending_();
}

void ThreadsafeSettles::call_js(napi_env env, napi_value /*callback*/, void* context, void* data) {
  const std::unique_ptr<SettleTicket> ticket(static_cast<SettleTicket*>(data));
  // Flushed at teardown: the ticket only is freed.
  if (env == nullptr) return;
  auto& line = *static_cast<Line*>(context);
  if (--line.outstanding == 0 && line.usable.load() &&
      api().napi_unref_threadsafe_function(env, line.function) != napi_ok) {
    line.usable.store(false);
  }
  // A settle that fails is not tried again.
  settle(env, ticket->deferred, ticket->error);
}

void ThreadsafeSettles::finalize(napi_env /*env*/, void* data, void* /*hint*/) {
  delete static_cast<Line*>(data);
}

JsResult<napi_value> settled_promise(napi_env env, const std::optional<JsError>& error) {
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  napi_status status = api().napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) return fail(status, "Failed to create the promise of the wait");
  status = settle(env, deferred, error);
  if (status != napi_ok) return fail(status, "Failed to settle the promise of the wait");
  return promise;
}

}  // namespace orvane::napi
