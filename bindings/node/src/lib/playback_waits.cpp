/*
 * Turns a playback request into a promise. The promise is settled at once when the request can be
 * carried out without waiting and no earlier promise of the object is outstanding. Otherwise the
 * request goes to the session's waiter with a ticket, which the object's ThreadsafeSettles posts
 * back to the JavaScript thread; the settles are made on first need and kept by the object.
 */
#include "lib/playback_waits.h"

#include <memory>
#include <optional>
#include <utility>

#include "napi/javascript_liveness.h"

namespace orvane::node {

namespace {

std::optional<JsError> error_of(const EngineResult<void>& outcome) {
  if (outcome) return std::nullopt;
  return engine_error_to_js(outcome.error());
}

napi::JsResult<napi::ThreadsafeSettles*> settles_of(napi_env env, PlaybackObject& playback) {
  if (!playback.settles) {
    // An ending environment ends the waits first: nothing posts afterwards.
    auto made = napi::ThreadsafeSettles::create(
        env, "orvane_playback_settles", [&session = playback.session] { session.abandon_waits(); });
    if (!made) return std::unexpected(std::move(made.error()));
    playback.settles = std::move(*made);
  }
  return playback.settles.get();
}

}  // namespace

KeepWaiting while_javascript_runs(napi_env env) {
  return [env] { return napi::can_run_javascript(env); };
}

napi::JsResult<napi_value> promise_of(napi_env env, PlaybackObject& playback,
                                      PlaybackRequest request) {
  // Outstanding promises are checked first, so a request finished at once never settles ahead of
  // one still waiting.
  if (!playback.settles || !playback.settles->any_outstanding()) {
    if (auto outcome = carry_out_at_once(request)) {
      return napi::settled_promise(env, error_of(*outcome));
    }
  }
  auto settles = settles_of(env, playback);
  if (!settles) return std::unexpected(std::move(settles.error()));
  auto expected = (*settles)->expect();
  if (!expected) return std::unexpected(std::move(expected.error()));
  auto [promise, ticket] = std::move(*expected);
  // The ticket goes with the request; a hand-off that fails drops both.
  const napi_deferred deferred = ticket->deferred;
  std::expected<void, JsError> handed;
  try {
    handed = playback.session.hand_to_waiter(
        std::move(request),
        [settles = *settles, ticket = std::move(ticket)](EngineResult<void> outcome) mutable {
          // A failure while converting the outcome still posts the ticket, now carrying that
          // failure, so the promise does not stay unsettled.
          try {
            ticket->error = error_of(outcome);
          } catch (...) {
            ticket->error = napi::current_exception_error();
          }
          settles->post(std::move(ticket));
        });
  } catch (...) {
    (*settles)->give_up(deferred);
    throw;
  }
  if (!handed) {
    (*settles)->give_up(deferred);
    return std::unexpected(std::move(handed.error()));
  }
  return promise;
}

}  // namespace orvane::node
