// Any bytes as the JSON of a `device` option, parsed and resolved over a
// fixed set of virtual devices in both directions. Parsing fails only with
// InvalidArg; a resolved device is the one the selector names, in the list of
// its direction; every failure becomes a JavaScript error record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "device/device_selector.h"
#include "device/listing.h"
#include "device/resolve_device.h"
#include "device/unicode_lower.h"
#include "fuzz_check.h"
#include "platform/core_audio_access.h"
#include "platform/device_reads.h"
#include "platform/virtual/virtual_audio_system.h"

namespace orvane {
namespace {

// Fuzzes parsing and resolving of a device option against fixed virtual devices.
// LLVMFuzzerInitialize must run first: it builds one virtual system, stores it in system_cell and
// installs it, and every input reuses that system. Each input becomes an optional JSON value and
// then a selector. For both directions, check_resolved tests any resolved device against that
// direction's list and the selector's kind: list position, id text, lower-cased name fragment, or
// default. Failed resolves must turn into an error with a reason.
ScenarioDevice device_of(std::u16string uid, std::u16string name, bool input, bool output) {
  ScenarioDevice device;
  device.uid = std::move(uid);
  device.name = std::move(name);
  if (input) device.input = StreamDescription{1};
  if (output) device.output = StreamDescription{2};
  return device;
}

// Names that share fragments, that change length when lower-cased, and one
// device whose name cannot be read.
Scenario fixed_devices() {
  Scenario scenario;
  scenario.devices = {
      device_of(u"builtin-out", u"Built-in Output", false, true),
      device_of(u"usb-mic", u"USB Microphone", true, false),
      device_of(u"studio", u"Studio Mic Pro", true, false),
      device_of(u"strasse", u"STRASSE Recorder \u1E9E", true, false),
      device_of(u"odos", u"\u039F\u0394\u039F\u03A3 Mic", true, false),
      device_of(u"istanbul", u"\u0130stanbul Line", true, true),
      device_of(u"headset", u"Headset", true, true),
      device_of(u"mute", u"Unreadable", true, true),
  };
  // The last entry is the "mute" device, and it is the only one whose name is marked unreadable.
  scenario.devices.back().unreadable.name = true;
  // Only the input side gets a default here, so a default selector on output depends on how an
  // unset default resolves.
  scenario.default_input = std::u16string(u"studio");
  return scenario;
}

// Holds the one system that initialize fills and check_resolved dereferences; it stays empty until
// LLVMFuzzerInitialize has run.
std::shared_ptr<VirtualAudioSystem>& system_cell() {
  static std::shared_ptr<VirtualAudioSystem> system;
  return system;
}

void check_resolved(const DeviceSelector& selector, Direction direction, AudioDeviceID device) {
  CoreAudio& system = *system_cell();
  const auto list = list_devices(system, direction);
  fuzz::require(list.has_value(), "the fixed devices cannot be listed");
  std::optional<std::size_t> position;
  // The loop keeps the last matching position, so a device listed twice would be checked at its
  // later place.
  for (std::size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i] == device) position = i;
  }
  fuzz::require(position.has_value(), "a resolved device outside its direction's list");
  if (const auto* index = std::get_if<DeviceSelector::Index>(&selector.value)) {
    fuzz::require(index->position == *position, "an index that picks another device");
  } else if (const auto* id = std::get_if<DeviceSelector::Id>(&selector.value)) {
    const auto uid = device_uid(system, device);
    fuzz::require(uid && device_id_text(kVirtualAudioIdentity.host, *uid) == id->id,
                  "an id that picks another device");
  } else if (const auto* name = std::get_if<DeviceSelector::Name>(&selector.value)) {
    // An unreadable name is taken as empty text rather than ending the check.
    const std::string device_text = device_name(system, device).value_or(std::string());
    // Both sides are lower-cased, so matching ignores case even for names whose length changes
    // when lower-cased.
    fuzz::require(
        unicode_lower(device_text).find(unicode_lower(name->fragment)) != std::string::npos,
        "a name fragment that picks a device without it");
  } else {
    // Any other selector kind is taken to mean the direction's default device.
    fuzz::require(default_device(system, direction) == device, "a default that is not the default");
  }
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace orvane;
  system_cell() = std::make_shared<VirtualAudioSystem>(fixed_devices(), IoClock::HandStepped);
  install_core_audio(system_cell());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  // Empty input stands for an undefined option.
  std::optional<JsonValue> option;
  if (size > 0) {
    // Bad JSON comes back discarded instead of throwing, and is dropped so it is never confused
    // with an undefined option.
    JsonValue value = JsonValue::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    option = std::move(value);
  }
  const auto selector = parse_device_option(option);
  if (!selector) {
    fuzz::require(selector.error().status == Status::InvalidArg,
                  "a parse error that is not InvalidArg");
    return 0;
  }
  // One selector is resolved in both directions because each direction has its own list, so index
  // 0 can name different devices.
  for (const Direction direction : {Direction::Input, Direction::Output}) {
    auto device = resolve_device(*selector, direction);
    if (device) {
      check_resolved(*selector, direction, *device);
    } else {
      const JsError error = engine_error_to_js(std::move(device.error()));
      fuzz::require(!error.reason.empty(), "a resolve error without a message");
    }
  }
  return 0;
}
