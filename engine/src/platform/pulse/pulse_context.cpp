/*
 * Connects one libpulse context to a running sound server and reads its state from other threads.
 * connect and read issue requests under the main loop's lock, then wait on word_ with a deadline
 * outside it, while callbacks on the loop's thread set flags, fill a Reading and wake the waiter.
 * Subscribed events are counted in events_seen_ and raised on the shared ServerEvents; a failure
 * after readiness marks the context lost.
 */
#include "platform/pulse/pulse_context.h"

#include <mutex>

namespace orvane {

namespace {

// Events for sinks, sources and the server itself, each counted by on_event.
constexpr auto kSubscriptions = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);

// One snapshot being read: filled on the loop's thread by three replies.
struct Reading {
  Reading(WakeWord& wake, int replies) : word(wake), pending(replies) {}
  WakeWord& word;
  ServerSnapshot snapshot;
  // Replies still due; the one that brings it to zero wakes the waiter.
  std::atomic<int> pending;
  std::atomic<bool> failed{false};

  void finish_one() {
    // fetch_sub returns the old value, so 1 means this reply was the last.
    if (pending.fetch_sub(1) == 1) wake_all(word);
  }
  void fail_one() {
    failed.store(true);
    finish_one();
  }
};

ServerDevice server_device(std::uint32_t index, const char* name, const char* description,
                           const pa_sample_spec& spec) {
  return ServerDevice{index, name != nullptr ? name : "", description != nullptr ? description : "",
                      spec.channels, spec.rate};
}

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  if (info == nullptr) return reading.fail_one();
  if (info->default_sink_name != nullptr) reading.snapshot.default_sink = info->default_sink_name;
  if (info->default_source_name != nullptr) {
    reading.snapshot.default_source = info->default_source_name;
  }
  reading.finish_one();
}

// One sink or source of a list, into the snapshot's list of them.
template <typename Info, std::vector<ServerDevice> ServerSnapshot::*List>
void on_device(pa_context*, const Info* info, int eol, void* data) {
  auto& reading = *static_cast<Reading*>(data);
  // eol below zero is a failed listing, above zero the end of the list; only zero carries a
  // device.
  if (eol < 0) return reading.fail_one();
  if (eol > 0) return reading.finish_one();
  (reading.snapshot.*List)
      .push_back(server_device(info->index, info->name, info->description, info->sample_spec));
}

}  // namespace

std::expected<std::shared_ptr<PulseContext>, std::string> PulseContext::connect(
    PulseMainloop& mainloop, ServerEvents& events, std::chrono::steady_clock::time_point deadline) {
  const Libpulse& pulse = mainloop.pulse();
  std::shared_ptr<PulseContext> made;
  {
    // The loop's lock keeps its thread from running callbacks before both are set.
    std::lock_guard lock(mainloop);
    pa_context* context = pulse.pa_context_new(mainloop.api(), "Orvane");
    if (context == nullptr) return std::unexpected(std::string("cannot make a libpulse context"));
    made.reset(new PulseContext(mainloop, events, context));
    pulse.pa_context_set_state_callback(context, &PulseContext::on_state, made.get());
    pulse.pa_context_set_subscribe_callback(context, &PulseContext::on_event, made.get());
    // Never start a server: only one that runs already is the desktop's.
    if (pulse.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected(std::string(pulse.pa_strerror(pulse.pa_context_errno(context))));
    }
  }
  PulseContext& context = *made;
  // Waited outside the lock so the loop's thread can deliver the state change; a timeout returns
  // and destroys the context.
  if (!wait_until(
          context.word_, [&] { return context.ready_.load() || context.failed_.load(); },
          deadline)) {
    return std::unexpected(std::string("the sound server did not answer in time"));
  }
  std::lock_guard lock(mainloop);
  // Either flag may be set by now; failure wins over readiness.
  if (!context.ready_.load() || context.failed_.load()) {
    return std::unexpected(std::string(pulse.pa_strerror(pulse.pa_context_errno(context.get()))));
  }
  // Subscription is asked without waiting for its result; a null operation is ignored.
  if (pa_operation* subscribing =
          pulse.pa_context_subscribe(context.get(), kSubscriptions, nullptr, nullptr)) {
    pulse.pa_operation_unref(subscribing);
  }
  return made;
}

PulseContext::~PulseContext() {
  const Libpulse& pulse = mainloop_.pulse();
  std::lock_guard lock(mainloop_);
  // No callback of ours after this, the disconnection's own included.
  pulse.pa_context_set_state_callback(context_, nullptr, nullptr);
  pulse.pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pulse.pa_context_disconnect(context_);
  pulse.pa_context_unref(context_);
}

void PulseContext::on_state(pa_context* context, void* data) {
  auto& self = *static_cast<PulseContext*>(data);
  // States other than ready, failed and terminated change nothing and wake no one.
  switch (self.mainloop_.pulse().pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      self.ready_.store(true);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      self.failed_.store(true);
      // Only a context that was ready is lost; failing while connecting just ends connect's wait.
      if (self.ready_.load()) {
        self.lost_.store(true);
        self.events_.raise(self.events_.connection_lost);
      }
      break;
    default:
      return;
  }
  wake_all(self.word_);
}

void PulseContext::on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
  auto& self = *static_cast<PulseContext*>(data);
  // Every event of the subscription counts, whatever its type; read_server compares the count to
  // decide on a full listing.
  self.events_seen_.fetch_add(1);
  self.events_.raise(self.events_.devices_changed);
}

std::optional<ServerSnapshot> PulseContext::snapshot(
    std::chrono::steady_clock::time_point deadline) {
  return read(true, deadline);
}

std::optional<ServerSnapshot> PulseContext::defaults(
    std::chrono::steady_clock::time_point deadline) {
  return read(false, deadline);
}

std::optional<ServerSnapshot> PulseContext::read(bool with_devices,
                                                 std::chrono::steady_clock::time_point deadline) {
  const Libpulse& pulse = mainloop_.pulse();
  // Defaults need only the server info reply; a full snapshot also waits for the sink and source
  // lists, three replies.
  const int requests = with_devices ? 3 : 1;
  Reading reading(word_, requests);
  pa_operation* operations[3] = {};
  {
    std::lock_guard lock(mainloop_);
    if (failed_.load()) return std::nullopt;
    operations[0] = pulse.pa_context_get_server_info(context_, on_server_info, &reading);
    if (with_devices) {
      operations[1] = pulse.pa_context_get_sink_info_list(
          context_, on_device<pa_sink_info, &ServerSnapshot::sinks>, &reading);
      operations[2] = pulse.pa_context_get_source_info_list(
          context_, on_device<pa_source_info, &ServerSnapshot::sources>, &reading);
    }
    for (int i = 0; i < requests; ++i) {
      // A request that could not be sent counts as a failed reply, so pending still reaches zero.
      if (operations[i] == nullptr) reading.fail_one();
    }
  }
  const bool answered = wait_until(
      word_, [&] { return reading.pending.load() == 0 || failed_.load(); }, deadline);
  std::lock_guard lock(mainloop_);
  // Under the loop's lock, so no callback runs between the wait and the cancellation.
  for (pa_operation* operation : operations) {
    if (operation == nullptr) continue;
    // A reply still due is never delivered into the reading, which goes now.
    if (!answered || reading.pending.load() != 0) pulse.pa_operation_cancel(operation);
    pulse.pa_operation_unref(operation);
  }
  // Late, short or failed: any of them gives no snapshot, and a partial one is never returned.
  if (!answered || reading.pending.load() != 0 || reading.failed.load()) return std::nullopt;
  return std::move(reading.snapshot);
}

}  // namespace orvane
