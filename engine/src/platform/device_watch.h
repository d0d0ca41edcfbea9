// Watches whether a stream's device is alive ('livn'), on two threads: one
// holds the listener registration for the watch's life, the other handles
// each notification, so that the platform's notification thread only queues.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core_audio.h"

namespace orvane {

class DeviceWatch {
 public:
  // Runs on the handler thread, once per alive notification.
  using LossHandler = std::move_only_function<void()>;

  // Starts both threads and returns once the listener is registered. Fails
  // with the layer's text when the registration fails, when the registering
  // thread ends without reporting, or when a thread cannot be created.
  static std::expected<std::unique_ptr<DeviceWatch>, std::string> start(
      std::shared_ptr<CoreAudio> system, AudioDeviceID device, LossHandler on_loss);

  // Removes the listener and joins both threads; notifications not handled
  // yet are dropped. Once it returns the handler does not run again.
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

 private:
  DeviceWatch(std::shared_ptr<CoreAudio> system, AudioDeviceID device, LossHandler on_loss);
  static OSStatus on_alive_changed(AudioObjectID object, std::uint32_t count,
                                   const AudioObjectPropertyAddress* addresses, void* client);
  void hold_registration(std::shared_ptr<std::promise<OSStatus>> registered);
  void handle_notifications();
  void shut_down();

  std::shared_ptr<CoreAudio> system_;
  AudioDeviceID device_;
  LossHandler on_loss_;  // handler thread only

  std::mutex mutex_;  // guards the two fields below
  std::condition_variable changed_;
  std::uint64_t pending_ = 0;  // notifications not handled yet
  bool stopping_ = false;

  std::thread registration_thread_;
  std::thread handler_thread_;
};

}  // namespace orvane
