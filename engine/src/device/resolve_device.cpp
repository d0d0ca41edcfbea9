/*
 * Resolves a DeviceSelector to one device of a direction by visiting its alternative with
 * Resolver. Default asks the system for its default device. Index, Name and Id each read the
 * direction's list afresh, so positions agree with those that listing produces. Name must match
 * exactly one device, and Id compares the full "<host>:UID" text.
 */
#include "device/resolve_device.h"

#include <string>
#include <vector>

#include "device/device_records.h"
#include "device/listing.h"
#include "device/unicode_lower.h"
#include "platform/core_audio_access.h"
#include "platform/device_reads.h"

namespace orvane {

namespace {

struct NameMatch {
  std::string name;  // as read, empty when unreadable
  std::uint64_t position;
  AudioDeviceID device;
};

EngineError not_found(Direction direction, std::string query) {
  // The direction picks the microphone or speaker variant, which carries the query as given.
  if (direction == Direction::Input) return EngineError::MicrophoneNotFound{std::move(query)};
  return EngineError::SpeakerNotFound{std::move(query)};
}

// Gives one line per match, for example "  [2] USB Mic", followed by a hint line.
std::string candidates_text(const std::vector<NameMatch>& matches) {
  std::string text;
  for (const NameMatch& match : matches) {
    if (!text.empty()) text.push_back('\n');
    text += "  [" + std::to_string(match.position) + "] " + match.name;
  }
  text += "\nUse a more specific name or pass the device index directly.";
  return text;
}

struct Resolver {
  CoreAudio& system;
  Direction direction;

  EngineResult<AudioDeviceID> operator()(const DeviceSelector::Default&) const {
    if (auto device = default_device(system, direction)) return *device;
    if (direction == Direction::Input) return std::unexpected(EngineError::NoDefaultMicrophone{});
    return std::unexpected(EngineError::NoDefaultSpeaker{});
  }

  EngineResult<AudioDeviceID> operator()(const DeviceSelector::Index& index) const {
    auto list = list_devices(system, direction);
    if (!list) return std::unexpected(std::move(list.error()));
    // With 3 devices, positions 0 to 2 resolve and position 3 fails.
    if (index.position >= list->size()) {
      return std::unexpected(EngineError::DeviceIndexOutOfRange{});
    }
    return (*list)[index.position];
  }

  EngineResult<AudioDeviceID> operator()(const DeviceSelector::Name& name) const {
    const std::string fragment = unicode_lower(name.fragment);
    auto list = list_devices(system, direction);
    if (!list) return std::unexpected(std::move(list.error()));
    std::vector<NameMatch> matches;
    for (std::size_t i = 0; i < list->size(); ++i) {
      // An unreadable name counts as empty text; an empty fragment matches every device, including
      // those.
      std::string device_text = device_name(system, (*list)[i]).value_or(std::string());
      if (unicode_lower(device_text).find(fragment) != std::string::npos) {
        matches.push_back({std::move(device_text), i, (*list)[i]});
      }
    }
    // Errors carry the fragment as written, not its lowered form.
    if (matches.empty()) return std::unexpected(not_found(direction, name.fragment));
    // Two or more matches are ambiguous, even when one name equals the fragment exactly.
    if (matches.size() == 1) return matches.front().device;
    return std::unexpected(EngineError::AmbiguousDevice{name.fragment, candidates_text(matches)});
  }

  EngineResult<AudioDeviceID> operator()(const DeviceSelector::Id& id) const {
    auto list = list_devices(system, direction);
    if (!list) return std::unexpected(std::move(list.error()));
    const std::string_view host = audio_system_identity().host;
    for (AudioDeviceID device : *list) {
      const auto uid = device_uid(system, device);
      // A device with an unreadable UID never matches; the first match in list order wins.
      if (uid && device_id_text(host, *uid) == id.id) return device;
    }
    return std::unexpected(not_found(direction, id.id));
  }
};

}  // namespace

EngineResult<AudioDeviceID> resolve_device(const DeviceSelector& selector, Direction direction) {
  const auto system = core_audio();
  return std::visit(Resolver{*system, direction}, selector.value);
}

}  // namespace orvane
