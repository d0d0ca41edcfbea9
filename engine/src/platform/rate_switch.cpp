/*
 * Sets a device's nominal sample rate and waits for the platform to confirm it.
 * switch_nominal_rate checks the current rate and the device's ranges, registers a listener on the
 * nominal-rate property, writes the rate, then waits on the listener's RateNotifications queue for
 * a matching value. on_rate_changed re-reads the rate at each notification and pushes it, and
 * ListenerRegistration removes the listener on every exit.
 */
#include "platform/rate_switch.h"

#include <memory>

#include "platform/device_reads.h"
#include "platform/kept_listeners.h"
#include "platform/property_reads.h"
#include "platform/stream_errors.h"

namespace orvane {

namespace {

constexpr AudioObjectPropertyAddress kNominalRate =
    property_address(kAudioDevicePropertyNominalSampleRate);
constexpr AudioObjectPropertyAddress kAvailableRates =
    property_address(kAudioDevicePropertyAvailableNominalSampleRates);

// What the 'nsrt' listener reads through and hands its rates to. On the
// heap: a listener whose removal failed may still be called after the
// switch has returned.
struct RateListener {
  std::weak_ptr<CoreAudio> system;  // never kept alive by a listener left behind
  AudioDeviceID device;
  RateNotifications notifications;
};

OSStatus on_rate_changed(AudioObjectID, std::uint32_t, const AudioObjectPropertyAddress*,
                         void* client) {
  auto& listener = *static_cast<RateListener*>(client);
  const std::shared_ptr<CoreAudio> system = listener.system.lock();
  // A listener that outlives its system reads nothing and returns.
  if (!system) return 0;
  auto rate = read_property<double>(*system, listener.device, kNominalRate);
  // A failed read is queued as no rate, which wait_for passes over.
  listener.notifications.push(rate ? std::optional(*rate) : std::nullopt);
  return 0;
}

// Owns the registered listener and removes it, also on the way out of a
// failed switch.
class ListenerRegistration {
 public:
  ListenerRegistration(CoreAudio& system, std::unique_ptr<RateListener> listener)
      : system_(system), listener_(std::move(listener)) {}
  ~ListenerRegistration() {
    if (listener_) remove();
  }
  RateListener& listener() { return *listener_; }
  OSStatus remove() {
    // Moving the listener out first means the destructor never removes it twice.
    std::unique_ptr<RateListener> listener = std::move(listener_);
    const OSStatus status = system_.AudioObjectRemovePropertyListener(
        listener->device, &kNominalRate, on_rate_changed, listener.get());
    // When removal fails, the platform may still call with this pointer, so the state is kept
    // alive instead of freed.
    if (status != 0) keep_listener_state_for_good(std::move(listener));
    return status;
  }

 private:
  CoreAudio& system_;
  std::unique_ptr<RateListener> listener_;
};

}  // namespace

void RateNotifications::push(std::optional<double> rate) {
  {
    std::lock_guard lock(mutex_);
    rates_.push_back(rate);
  }
  // Waiters are woken after the lock is released, so they do not wake into a held mutex.
  changed_.notify_all();
}

void RateNotifications::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

RateNotifications::Outcome RateNotifications::wait_for(
    double rate, std::chrono::steady_clock::duration timeout) {
  // One deadline covers the whole wait, so notifications with other rates do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait_until(lock, deadline, [this] { return closed_ || !rates_.empty(); })) {
      return Outcome::TimedOut;
    }
    // Being woken with nothing queued can only mean closed; queued rates are still consumed before
    // a close is seen.
    if (rates_.empty()) return Outcome::Closed;
    const std::optional<double> seen = rates_.front();
    rates_.pop_front();
    if (seen && *seen == rate) return Outcome::Confirmed;
  }
}

std::expected<void, std::string> switch_nominal_rate(const std::shared_ptr<CoreAudio>& system,
                                                     AudioDeviceID device, std::uint32_t rate,
                                                     std::chrono::steady_clock::duration timeout) {
  auto current = read_property<double>(*system, device, kNominalRate);
  if (!current) return std::unexpected(platform_status_text(current.error()));
  // If the device is already at the rate by whole_hertz's reading, nothing is written and no
  // listener is made.
  if (whole_hertz(*current) == rate) return {};

  auto ranges = read_property_bytes(*system, device, kAvailableRates);
  if (!ranges) return std::unexpected(platform_status_text(ranges.error()));
  const double wanted = rate;
  bool available = false;
  // Any one range containing the rate is enough; with ranges {44100,44100} and {48000,48000}, a
  // request for 96000 fails.
  for (std::size_t i = 0; i < ranges->count<AudioValueRange>(); ++i) {
    const AudioValueRange& range = ranges->as<AudioValueRange>()[i];
    available = available || (range.mMinimum <= wanted && wanted <= range.mMaximum);
  }
  if (!available) return std::unexpected(std::string(kConfigurationNotSupportedText));

  // The listener goes in before the rate is written, so the notification of the change cannot slip
  // past.
  auto listener = std::make_unique<RateListener>(system, device);
  if (OSStatus status = system->AudioObjectAddPropertyListener(device, &kNominalRate,
                                                               on_rate_changed, listener.get());
      status != 0) {
    return std::unexpected(platform_status_text(status));
  }
  // From here every return removes the listener through the registration's destructor, which
  // ignores the removal's status.
  ListenerRegistration registration(*system, std::move(listener));
  if (OSStatus status = system->AudioObjectSetPropertyData(device, &kNominalRate, 0, nullptr,
                                                           sizeof wanted, &wanted);
      status != 0) {
    return std::unexpected(platform_status_text(status));
  }
  switch (registration.listener().notifications.wait_for(wanted, timeout)) {
    case RateNotifications::Outcome::TimedOut:
      return std::unexpected(
          backend_specific_text("timeout waiting for sample rate update for device"));
    case RateNotifications::Outcome::Closed:
      return std::unexpected(
          backend_specific_text("sample rate listener channel disconnected unexpectedly"));
    case RateNotifications::Outcome::Confirmed:
      break;
  }
  // Only after a confirmation does removal's status become the outcome.
  if (OSStatus status = registration.remove(); status != 0) {
    return std::unexpected(platform_status_text(status));
  }
  return {};
}

}  // namespace orvane
