/*
 * Starts a pthread with a chosen stack size and ties it to one movable owner. spawn moves the body
 * into a heap box, and the new thread takes that box over in run_body and destroys it after
 * running. The owner's optional handle is emptied by join, detach or a move, so a thread is joined
 * or detached at most once.
 */
#include "worker_thread.h"

#include <memory>
#include <utility>

namespace orvane {

namespace {

void* run_body(void* argument) {
  // Owning the box here destroys the body on the new thread, right after it returns.
  const std::unique_ptr<WorkerThread::Body> body(static_cast<WorkerThread::Body*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

std::expected<WorkerThread, int> WorkerThread::spawn(std::size_t stack_bytes, Body body) {
  auto owned = std::make_unique<Body>(std::move(body));
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(error);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // pthread_create is skipped when the stack size is refused; the attributes are destroyed either
  // way.
  if (error == 0) error = pthread_create(&thread, &attributes, run_body, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(error);
  // Released only on success; on any failure `owned` destroys the body here.
  owned.release();  // the thread's now
  return WorkerThread(thread);
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : thread_(std::exchange(other.thread_, std::nullopt)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // The thread this object already holds is detached, not joined, before it takes the other
    // one's.
    detach();
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

WorkerThread::~WorkerThread() { detach(); }

void WorkerThread::join() {
  if (!thread_) return;
  pthread_join(*thread_, nullptr);
  thread_.reset();
}

void WorkerThread::detach() {
  if (!thread_) return;
  pthread_detach(*thread_);
  thread_.reset();
}

}  // namespace orvane
