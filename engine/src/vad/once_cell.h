// A value set at most once, safe to read and set from any thread: a reader
// sees either nothing or the final value, and a later set keeps the first.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace orvane {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // False when another set came first; this value is then dropped.
  bool set(T value) {
    State expected = State::Empty;
    if (!state_.compare_exchange_strong(expected, State::Writing, std::memory_order_acquire)) {
      return false;
    }
    value_.emplace(std::move(value));
    state_.store(State::Ready, std::memory_order_release);
    return true;
  }

  // Null while unset (or while the first set is still writing).
  const T* get() const {
    if (state_.load(std::memory_order_acquire) != State::Ready) return nullptr;
    return &*value_;
  }

 private:
  enum class State { Empty, Writing, Ready };
  std::atomic<State> state_{State::Empty};
  std::optional<T> value_;
};

}  // namespace orvane
