#include "capture/running_captures.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "capture/capture_session.h"

namespace orvane {

namespace {

// A stopped worker ends after the chunks of the device buffer in hand, a
// detached one (its session destroyed, its stream closed) after what was
// queued; the cap only keeps a broken worker from holding the exit for ever.
constexpr auto kLongestWait = std::chrono::seconds(5);

struct RunningCaptures {
  std::mutex mutex;
  std::condition_variable changed;
  // All under mutex.
  std::vector<CaptureSession*> sessions;
  CaptureSession* stopping = nullptr;  // the one the exit handler has in hand
  std::size_t workers = 0;
};

// Never destroyed, so that a worker ending during exit still finds it.
RunningCaptures& running_captures() {
  static auto* captures = new RunningCaptures;
  return *captures;
}

void stop_all_at_exit() {
  RunningCaptures& captures = running_captures();
  std::unique_lock lock(captures.mutex);
  while (!captures.sessions.empty()) {
    CaptureSession* session = captures.sessions.back();
    captures.sessions.pop_back();
    captures.stopping = session;
    // Unlocked: the worker counts itself out while it is joined. Its owner
    // waits in unlist_running_capture until this is done.
    lock.unlock();
    session->stop_for_exit();
    lock.lock();
    captures.stopping = nullptr;
    captures.changed.notify_all();
  }
  captures.changed.wait_for(lock, kLongestWait, [&] { return captures.workers == 0; });
}

}  // namespace

void stop_running_captures_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    running_captures();  // made before the handler can run
    std::atexit(stop_all_at_exit);
  });
}

void running_capture_worker_started() {
  RunningCaptures& captures = running_captures();
  std::lock_guard lock(captures.mutex);
  ++captures.workers;
}

void running_capture_worker_ended() {
  RunningCaptures& captures = running_captures();
  std::lock_guard lock(captures.mutex);
  --captures.workers;
  captures.changed.notify_all();
}

void list_running_capture(CaptureSession& session) {
  RunningCaptures& captures = running_captures();
  std::lock_guard lock(captures.mutex);
  captures.sessions.push_back(&session);
}

void unlist_running_capture(CaptureSession& session) {
  RunningCaptures& captures = running_captures();
  std::unique_lock lock(captures.mutex);
  captures.changed.wait(lock, [&] { return captures.stopping != &session; });
  std::erase(captures.sessions, &session);
}

}  // namespace orvane
