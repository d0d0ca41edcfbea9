// A thread with a stack of a chosen size, which std::thread cannot give,
// owned by one object. The thread is not named.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

namespace orvane {

class WorkerThread {
 public:
  using Body = std::move_only_function<void()>;

  // Runs `body` on a new thread with a stack of `stack_bytes`. When the
  // system refuses the thread, `body` is destroyed here, on the calling
  // thread, and the error number is returned.
  static std::expected<WorkerThread, int> spawn(std::size_t stack_bytes, Body body);

  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // A thread neither joined nor detached is detached: it ends on its own.
  ~WorkerThread();

  // Waits for the thread to end. Not from the thread itself.
  void join();
  // Lets the thread end on its own; nothing waits for it.
  void detach();

 private:
  explicit WorkerThread(pthread_t thread) : thread_(thread) {}
  std::optional<pthread_t> thread_;  // empty once joined, detached or moved from
};

}  // namespace orvane
