/*
 * Builds a direction's device list by filtering the system's full device list. enumerate_devices
 * turns that list into records of UID, name and default config. build_device_infos then numbers
 * those records by position and forms each id from the host and the UID.
 */
#include "device/listing.h"

#include "platform/core_audio_access.h"
#include "platform/device_reads.h"

namespace orvane {

std::string device_id_text(std::string_view host, std::string_view uid) {
  // Joins host, a colon and the UID unescaped, so "h" and "X" give "h:X".
  std::string id(host);
  id.push_back(':');
  id.append(uid);
  return id;
}

EngineResult<std::vector<AudioDeviceID>> list_devices(CoreAudio& system, Direction direction) {
  auto all = system_devices(system);
  if (!all) {
    // The failing call's error value survives only as decimal text in the message.
    return std::unexpected(EngineError::DeviceEnumerationFailed{
        "A backend-specific error has occurred: " + std::to_string(all.error())});
  }
  std::vector<AudioDeviceID> kept;
  for (AudioDeviceID device : *all) {
    // Platform order is kept, and devices of the other direction are skipped, so positions count
    // only this direction's devices.
    if (supports_direction(system, device, direction)) kept.push_back(device);
  }
  return kept;
}

EngineResult<std::vector<AudioDeviceID>> list_devices(Direction direction) {
  return list_devices(*core_audio(), direction);
}

EngineResult<std::vector<AudioDeviceID>> list_input_devices() {
  return list_devices(Direction::Input);
}

EngineResult<std::vector<AudioDeviceID>> list_output_devices() {
  return list_devices(Direction::Output);
}

std::optional<std::string> default_device_uid(Direction direction) {
  const auto system = core_audio();
  const auto device = default_device(*system, direction);
  if (!device) return std::nullopt;
  return device_uid(*system, *device);
}

EngineResult<std::vector<EnumeratedDevice>> enumerate_devices(Direction direction) {
  const auto system = core_audio();
  auto list = list_devices(*system, direction);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<EnumeratedDevice> records;
  records.reserve(list->size());
  // i is the position in the filtered list, so an unreadable third device is named "Unknown Device
  // 2".
  for (std::size_t i = 0; i < list->size(); ++i) {
    const AudioDeviceID device = (*list)[i];
    EnumeratedDevice record;
    record.uid = device_uid(*system, device);
    auto name = device_name(*system, device);
    record.name = name ? std::move(*name) : "Unknown Device " + std::to_string(i);
    // When the default config cannot be read, channels and rate both stay 0.
    if (auto config = device_default_config(*system, device, direction)) {
      record.max_channels = config->channels;
      record.default_sample_rate = config->sample_rate;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<DeviceInfo> build_device_infos(std::vector<EnumeratedDevice> devices,
                                           std::optional<std::string> default_uid) {
  const std::string_view host = audio_system_identity().host;
  std::vector<DeviceInfo> infos;
  infos.reserve(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EnumeratedDevice& record = devices[i];
    DeviceInfo info;
    info.name = std::move(record.name);
    // With no UID, the id stays empty and the record is never marked default.
    if (record.uid) {
      info.id = device_id_text(host, *record.uid);
      info.is_default = default_uid.has_value() && *default_uid == *record.uid;
    }
    // This is the position in `devices`; it matches the list position only when `devices` comes
    // straight from enumerate_devices.
    info.index = i;
    info.default_sample_rate = record.default_sample_rate;
    info.max_channels = record.max_channels;
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace orvane
