/*
 * Watches one device's alive property and turns its notifications into loss and wake handler calls
 * on a thread of its own. start spawns a registration thread that adds the listener, reports its
 * status through a promise and parks until stopping; only on status 0 is a handler thread started.
 * Both threads wait on the events counter in a shared Signals block that signal() bumps.
 * Destruction sets stopping and joins both threads.
 */
#include "platform/device_watch.h"

#include <future>
#include <system_error>

#include "platform/kept_listeners.h"
#include "platform/property_reads.h"
#include "platform/stream_errors.h"
#include "realtime.h"

namespace orvane {

namespace {
constexpr AudioObjectPropertyAddress kAlive = property_address(kAudioDevicePropertyDeviceIsAlive);
}  // namespace

DeviceWatch::DeviceWatch(std::shared_ptr<CoreAudio> system, AudioDeviceID device,
                         LossHandler on_loss, WakeHandler on_wake)
    : system_(std::move(system)),
      device_(device),
      on_loss_(std::move(on_loss)),
      on_wake_(std::move(on_wake)) {}

std::expected<std::unique_ptr<DeviceWatch>, std::string> DeviceWatch::start(
    std::shared_ptr<CoreAudio> system, AudioDeviceID device, LossHandler on_loss,
    WakeHandler on_wake) {
  std::unique_ptr<DeviceWatch> watch(
      new DeviceWatch(std::move(system), device, std::move(on_loss), std::move(on_wake)));
  // Shared so the thread can drop its reference after reporting; a promise destroyed unset makes
  // outcome.get() throw future_error.
  auto registered = std::make_shared<std::promise<OSStatus>>();
  std::future<OSStatus> outcome = registered->get_future();
  try {
    watch->registration_thread_ =
        std::thread([raw = watch.get(), registered = std::move(registered)]() mutable {
          raw->hold_registration(std::move(registered));
        });
  } catch (const std::system_error& error) {
    return std::unexpected(backend_specific_text(
        std::string("the device watch thread could not be created: ") + error.what()));
  }
  OSStatus status;
  try {
    status = outcome.get();
  } catch (const std::future_error&) {
    return std::unexpected(
        backend_specific_text("Disconnect listener thread terminated unexpectedly"));
  }
  // The registration thread has already returned on a failed status; the watch's destructor joins
  // it.
  if (status != 0) return std::unexpected(platform_status_text(status));
  try {
    // Losses counted before this thread starts stay in losses_pending and are delivered once it
    // runs.
    watch->handler_thread_ = std::thread([raw = watch.get()] { raw->handle_notifications(); });
  } catch (const std::system_error& error) {
    return std::unexpected(backend_specific_text(
        std::string("the device watch thread could not be created: ") + error.what()));
  }
  return watch;
}

DeviceWatch::~DeviceWatch() {
  shut_down();
  // When removal failed the listener may still be given the Signals pointer, so the block is moved
  // out to keep_listener_state_for_good instead of dying with the watch.
  if (listener_left_) keep_listener_state_for_good(std::move(signals_));
}

void DeviceWatch::Signals::signal() noexcept {
  // A changed counter makes any wait that began on the old value return; release pairs with the
  // waiters' acquire loads.
  events.fetch_add(1, std::memory_order_release);
  events.notify_all();
}

void DeviceWatch::wake() noexcept {
  // A flag, not a count: several wakes before the handler runs give one on_wake_ call.
  signals_->woken.store(true, std::memory_order_release);
  // Deliberate on an I/O thread: a futex wake of the handler thread never blocks.
  const RealtimeExemption exempt;
  signals_->signal();
}

void DeviceWatch::shut_down() {
  signals_->stopping.store(true);
  signals_->signal();
  if (registration_thread_.joinable()) registration_thread_.join();
  if (handler_thread_.joinable()) handler_thread_.join();
}

OSStatus DeviceWatch::on_alive_changed(AudioObjectID, std::uint32_t,
                                       const AudioObjectPropertyAddress*, void* client) {
  auto& signals = *static_cast<Signals*>(client);
  // Counted, so two notifications give two on_loss_ calls, each made on the handler thread rather
  // than the notification thread.
  signals.losses_pending.fetch_add(1);
  signals.signal();
  return 0;
}

void DeviceWatch::hold_registration(std::shared_ptr<std::promise<OSStatus>> registered) {
  // A promise dropped unset tells the waiting start that this thread ended
  // without reporting.
  Signals& signals = *signals_;
  OSStatus status;
  try {
    status = system_->AudioObjectAddPropertyListener(device_, &kAlive, on_alive_changed, &signals);
    registered->set_value(status);
  } catch (...) {
    return;
  }
  registered.reset();
  if (status != 0) return;
  for (;;) {
    // Reading events before checking stopping means a signal landing between the check and the
    // wait changes the value, and the wait returns at once instead of sleeping.
    const std::uint32_t seen = signals.events.load(std::memory_order_acquire);
    if (signals.stopping.load()) break;
    signals.events.wait(seen, std::memory_order_acquire);
  }
  // Waits for a notification being delivered to us, so none runs after this.
  listener_left_ =
      system_->AudioObjectRemovePropertyListener(device_, &kAlive, on_alive_changed, &signals) != 0;
}

void DeviceWatch::handle_notifications() {
  Signals& signals = *signals_;
  for (;;) {
    const std::uint32_t seen = signals.events.load(std::memory_order_acquire);
    if (signals.stopping.load()) return;
    // Losses go before wakes, one event per turn; once stopping is seen, losses still pending are
    // not delivered.
    if (signals.losses_pending.load() > 0) {
      signals.losses_pending.fetch_sub(1);
      on_loss_();
    } else if (signals.woken.exchange(false, std::memory_order_acq_rel)) {
      if (on_wake_) on_wake_();
    } else {
      signals.events.wait(seen, std::memory_order_acquire);
    }
  }
}

}  // namespace orvane
