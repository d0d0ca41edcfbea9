// Watches whether a stream's device is alive ('livn'), on two threads: one
// holds the listener registration for the watch's life, the other handles
// each notification, so that the platform's notification thread only queues.
// The handler thread is also where the stream reports what its I/O thread
// may not (see wake()).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/core_audio.h"

namespace orvane {

class DeviceWatch {
 public:
  // Both run on the handler thread: the loss handler once per alive
  // notification, the wake handler after one or more wake() calls.
  using LossHandler = std::move_only_function<void()>;
  using WakeHandler = std::move_only_function<void()>;

  // Starts both threads and returns once the listener is registered. Fails
  // with the layer's text when the registration fails, when the registering
  // thread ends without reporting, or when a thread cannot be created.
  static std::expected<std::unique_ptr<DeviceWatch>, std::string> start(
      std::shared_ptr<CoreAudio> system, AudioDeviceID device, LossHandler on_loss,
      WakeHandler on_wake);

  // Removes the listener and joins both threads; notifications and wakes not
  // handled yet are dropped. Once it returns no handler runs again.
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Any thread, real-time safe (atomic stores and a notify, no lock, no
  // allocation): has the handler thread run the wake handler soon.
  void wake() noexcept;

 private:
  DeviceWatch(std::shared_ptr<CoreAudio> system, AudioDeviceID device, LossHandler on_loss,
              WakeHandler on_wake);
  // What the alive listener touches, apart from the watch: when the
  // listener cannot be removed, it outlives the watch. Both threads wait on
  // `events`, which every change of the other cells bumps after it, so a
  // change made while a thread checks is never missed.
  struct Signals {
    std::atomic<std::uint32_t> events{0};
    std::atomic<std::uint64_t> losses_pending{0};  // notifications not handled yet
    std::atomic<bool> woken{false};
    std::atomic<bool> stopping{false};
    // Tells both threads that a cell changed. Real-time safe.
    void signal() noexcept;
  };

  static OSStatus on_alive_changed(AudioObjectID object, std::uint32_t count,
                                   const AudioObjectPropertyAddress* addresses, void* client);
  void hold_registration(std::shared_ptr<std::promise<OSStatus>> registered);
  void handle_notifications();
  void shut_down();

  std::shared_ptr<CoreAudio> system_;
  AudioDeviceID device_;
  LossHandler on_loss_;  // handler thread only
  WakeHandler on_wake_;  // handler thread only
  std::unique_ptr<Signals> signals_ = std::make_unique<Signals>();
  bool listener_left_ = false;  // a failed removal; registration thread, read after its join

  std::thread registration_thread_;
  std::thread handler_thread_;
};

}  // namespace orvane
