#include "platform/kept_listeners.h"

#include <mutex>
#include <vector>

namespace orvane {

void keep_listener_state_for_good(std::shared_ptr<void> state) {
  struct Kept {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> states;
  };
  static Kept* const kept = new Kept;  // never destroyed: a late call may come at exit
  std::lock_guard lock(kept->mutex);
  kept->states.push_back(std::move(state));
}

}  // namespace orvane
