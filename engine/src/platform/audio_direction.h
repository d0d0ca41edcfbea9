// Direction of a device or stream, and the property scope that reads it.
#pragma once

#include "platform/core_audio_types.h"

namespace orvane {

enum class Direction { Input, Output };

constexpr AudioObjectPropertyScope direction_scope(Direction direction) {
  return direction == Direction::Input ? kAudioObjectPropertyScopeInput
                                       : kAudioObjectPropertyScopeOutput;
}

}  // namespace orvane
