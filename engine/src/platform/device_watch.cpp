#include "platform/device_watch.h"

#include <future>
#include <system_error>

#include "platform/property_reads.h"
#include "platform/stream_errors.h"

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
  if (status != 0) return std::unexpected(platform_status_text(status));
  try {
    watch->handler_thread_ = std::thread([raw = watch.get()] { raw->handle_notifications(); });
  } catch (const std::system_error& error) {
    return std::unexpected(backend_specific_text(
        std::string("the device watch thread could not be created: ") + error.what()));
  }
  return watch;
}

DeviceWatch::~DeviceWatch() { shut_down(); }

void DeviceWatch::signal() noexcept {
  events_.fetch_add(1, std::memory_order_release);
  events_.notify_all();
}

void DeviceWatch::wake() noexcept {
  woken_.store(true, std::memory_order_release);
  signal();
}

void DeviceWatch::shut_down() {
  stopping_.store(true);
  signal();
  if (registration_thread_.joinable()) registration_thread_.join();
  if (handler_thread_.joinable()) handler_thread_.join();
}

OSStatus DeviceWatch::on_alive_changed(AudioObjectID, std::uint32_t,
                                       const AudioObjectPropertyAddress*, void* client) {
  auto& watch = *static_cast<DeviceWatch*>(client);
  watch.losses_pending_.fetch_add(1);
  watch.signal();
  return 0;
}

void DeviceWatch::hold_registration(std::shared_ptr<std::promise<OSStatus>> registered) {
  // A promise dropped unset tells the waiting start that this thread ended
  // without reporting.
  OSStatus status;
  try {
    status = system_->AudioObjectAddPropertyListener(device_, &kAlive, on_alive_changed, this);
    registered->set_value(status);
  } catch (...) {
    return;
  }
  registered.reset();
  if (status != 0) return;
  for (;;) {
    const std::uint32_t seen = events_.load(std::memory_order_acquire);
    if (stopping_.load()) break;
    events_.wait(seen, std::memory_order_acquire);
  }
  // Waits for a notification being delivered to us, so none runs after this.
  system_->AudioObjectRemovePropertyListener(device_, &kAlive, on_alive_changed, this);
}

void DeviceWatch::handle_notifications() {
  for (;;) {
    const std::uint32_t seen = events_.load(std::memory_order_acquire);
    if (stopping_.load()) return;
    if (losses_pending_.load() > 0) {
      losses_pending_.fetch_sub(1);
      on_loss_();
    } else if (woken_.exchange(false, std::memory_order_acq_rel)) {
      if (on_wake_) on_wake_();
    } else {
      events_.wait(seen, std::memory_order_acquire);
    }
  }
}

}  // namespace orvane
