#include "capture/running_captures.h"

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
  std::condition_variable worker_ended;
  std::vector<CaptureSession*> sessions;  // under mutex
  std::size_t workers = 0;                // under mutex
};

// Never destroyed, so that a worker ending during exit still finds it.
RunningCaptures& running_captures() {
  static auto* captures = new RunningCaptures;
  return *captures;
}

void stop_all_at_exit() {
  RunningCaptures& captures = running_captures();
  std::unique_lock lock(captures.mutex);
  // Each owner waits in leave_running_captures while its session is stopped.
  for (CaptureSession* session : captures.sessions) session->stop_for_exit();
  captures.sessions.clear();
  captures.worker_ended.wait_for(lock, kLongestWait, [&] { return captures.workers == 0; });
}

}  // namespace

void stop_running_captures_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    running_captures();  // made before the handler can run
    std::atexit(stop_all_at_exit);
  });
}

void enter_running_captures(CaptureSession& session) {
  RunningCaptures& captures = running_captures();
  std::lock_guard lock(captures.mutex);
  captures.sessions.push_back(&session);
  ++captures.workers;
}

void leave_running_captures(CaptureSession& session) {
  RunningCaptures& captures = running_captures();
  std::lock_guard lock(captures.mutex);
  std::erase(captures.sessions, &session);
}

void running_capture_worker_ended() {
  RunningCaptures& captures = running_captures();
  std::lock_guard lock(captures.mutex);
  --captures.workers;
  captures.worker_ended.notify_all();
}

}  // namespace orvane
