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
                         LossHandler on_loss)
    : system_(std::move(system)), device_(device), on_loss_(std::move(on_loss)) {}

std::expected<std::unique_ptr<DeviceWatch>, std::string> DeviceWatch::start(
    std::shared_ptr<CoreAudio> system, AudioDeviceID device, LossHandler on_loss) {
  std::unique_ptr<DeviceWatch> watch(
      new DeviceWatch(std::move(system), device, std::move(on_loss)));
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

void DeviceWatch::shut_down() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (registration_thread_.joinable()) registration_thread_.join();
  if (handler_thread_.joinable()) handler_thread_.join();
}

OSStatus DeviceWatch::on_alive_changed(AudioObjectID, std::uint32_t,
                                       const AudioObjectPropertyAddress*, void* client) {
  auto& watch = *static_cast<DeviceWatch*>(client);
  {
    std::lock_guard lock(watch.mutex_);
    ++watch.pending_;
  }
  watch.changed_.notify_all();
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
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_; });
  }
  // Waits for a notification being delivered to us, so none runs after this.
  system_->AudioObjectRemovePropertyListener(device_, &kAlive, on_alive_changed, this);
}

void DeviceWatch::handle_notifications() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_ > 0; });
    if (stopping_) return;
    --pending_;
    lock.unlock();
    on_loss_();
    lock.lock();
  }
}

}  // namespace orvane
