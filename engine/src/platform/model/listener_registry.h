// Property listeners of the audio model and the notification thread
// that calls them, as CoreAudio does: a change is queued by whoever makes it
// and delivered later on the registry's own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core_audio_types.h"

namespace orvane {

class ListenerRegistry {
 public:
  ListenerRegistry() = default;
  ListenerRegistry(const ListenerRegistry&) = delete;
  ListenerRegistry& operator=(const ListenerRegistry&) = delete;
  // Joins the notification thread; pending notifications are dropped.
  ~ListenerRegistry();

  void add(AudioObjectID object, const AudioObjectPropertyAddress& address,
           AudioObjectPropertyListenerProc proc, void* client_data);
  // False when no such listener is registered. Waits for a call of it that is
  // running on the notification thread, unless called from that thread.
  bool remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
              AudioObjectPropertyListenerProc proc, void* client_data);
  // Queues one notification; never calls a listener on the caller's thread.
  void notify(AudioObjectID object, const AudioObjectPropertyAddress& address);
  // Returns once every notification queued before the call has been
  // delivered. Not from the notification thread.
  void wait_until_delivered();

  std::size_t size();

 private:
  struct Listener {
    std::uint64_t serial;
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* client_data;
  };
  struct Change {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
  };

  void run();
  bool registered(std::uint64_t serial);

  std::mutex mutex_;  // guards everything below but dispatch_mutex_
  std::condition_variable wake_;
  std::vector<Listener> listeners_;
  std::deque<Change> changes_;
  std::uint64_t next_serial_ = 0;
  std::uint64_t queued_ = 0;     // notifications queued so far
  std::uint64_t delivered_ = 0;  // of those, delivered
  std::condition_variable delivered_changed_;
  bool stopping_ = false;
  std::thread thread_;  // started with the first listener

  // Held by the notification thread while listeners run, so that remove()
  // from another thread returns only once its listener is idle.
  std::mutex dispatch_mutex_;
};

}  // namespace orvane
