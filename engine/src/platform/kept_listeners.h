// The state of a property listener whose removal failed. The platform may
// still call such a listener, so its state stays alive, and reachable, for
// the rest of the process.
#pragma once

#include <memory>

namespace orvane {

// Any thread.
void keep_listener_state_for_good(std::shared_ptr<void> state);

}  // namespace orvane
