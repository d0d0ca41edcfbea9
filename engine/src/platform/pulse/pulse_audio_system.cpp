/*
 * Keeps the audio model's devices in step with the sound server's sinks and sources. open loads
 * libpulse, starts the loop, connects and reads once, then starts an event thread; that thread and
 * refresh_devices call read_server under refresh_mutex_, which diffs a snapshot against known_ and
 * adds, updates or loses model devices. server_names_ and context_, under the brief
 * context_mutex_, let run_unit open a stream on the current connection; a lost connection drops
 * every device until a refresh reconnects.
 */
#include "platform/pulse/pulse_audio_system.h"

#include <algorithm>

#include "platform/model/model_unit.h"
#include "platform/pulse/pulse_stream_run.h"

namespace orvane {

namespace {

// How long one reading of the server may take before it is given up.
constexpr std::chrono::seconds kReplyTimeout{2};
// How long a later connection may take, at a read of the device list.
constexpr std::chrono::seconds kReconnectTimeout{1};
// How long a reading stands for the server's state: far less than any
// change made by another process takes, about what one listing takes.
constexpr std::chrono::microseconds kReadingStands{500};

}  // namespace

std::expected<std::shared_ptr<PulseAudioSystem>, std::string> PulseAudioSystem::open(
    std::chrono::steady_clock::duration timeout, bool must_connect) {
  auto pulse = Libpulse::load(libpulse_path());
  if (!pulse) return std::unexpected(std::move(pulse.error()));
  std::shared_ptr<PulseAudioSystem> system(new PulseAudioSystem(*pulse));
  auto mainloop = PulseMainloop::start(system->pulse_);
  if (!mainloop) return std::unexpected(std::move(mainloop.error()));
  system->mainloop_ = std::move(*mainloop);
  {
    std::lock_guard lock(system->refresh_mutex_);
    // The lock is taken because connect and read_server expect their callers to hold it; the event
    // thread does not exist yet.
    if (system->connect(timeout)) {
      system->read_server();
    } else if (must_connect) {
      return std::unexpected(std::string("no sound server answered"));
    }
  }
  // Started last, once the connection and first reading exist; the raw pointer stays valid because
  // the destructor joins the thread before members go.
  system->event_thread_ = std::thread([raw = system.get()] { raw->handle_server_events(); });
  return system;
}

PulseAudioSystem::~PulseAudioSystem() {
  dispose_units();  // every stream closed while the connection exists
  // The event thread is then woken to see stopping and joined, so no reading runs while the
  // context and then its loop are freed.
  events_.stopping.store(true);
  wake_all(events_.word);
  if (event_thread_.joinable()) event_thread_.join();
  {
    std::lock_guard lock(context_mutex_);
    context_.reset();
  }
  mainloop_.reset();
}

bool PulseAudioSystem::connect(std::chrono::steady_clock::duration timeout) {
  auto context =
      PulseContext::connect(*mainloop_, events_, std::chrono::steady_clock::now() + timeout);
  if (!context) return false;
  // A new connection's event count starts afresh, so the next reading must be a full one.
  events_read_.reset();
  last_asked_.reset();
  std::lock_guard lock(context_mutex_);
  context_ = std::move(*context);
  return true;
}

std::shared_ptr<PulseContext> PulseAudioSystem::current_context() {
  std::lock_guard lock(context_mutex_);
  return context_;
}

void PulseAudioSystem::refresh_devices() {
  std::lock_guard lock(refresh_mutex_);
  const auto context = current_context();
  // A lost connection drops every device before reconnecting, so a device comes back only if a new
  // reading lists it.
  if (!context || context->lost()) {
    if (context) lose_every_device();
    if (!connect(kReconnectTimeout)) return;
  }
  read_server();
}

void PulseAudioSystem::read_server() {
  const auto context = current_context();
  if (!context) return;
  const auto asked = std::chrono::steady_clock::now();
  // A reading within 500 microseconds of the last, with no event since the last full reading, is
  // reused and nothing is asked.
  if (last_asked_ && asked - *last_asked_ < kReadingStands && events_read_ &&
      context->events_seen() == *events_read_) {
    return;
  }
  const auto deadline = asked + kReplyTimeout;
  // Defaults are always asked first; the events counted after their reply decide whether a full
  // listing is needed.
  auto reading = context->defaults(deadline);
  last_asked_ = asked;
  if (reading) {
    // Before any full reading events_read_ is empty, which never equals seen, so the first reading
    // lists every device.
    if (const std::uint64_t seen = context->events_seen(); seen != events_read_) {
      events_read_ = seen;
      reading = context->snapshot(deadline);
      if (reading) return apply(*reading);
      events_read_.reset();
    } else {
      return apply_defaults(*reading);
    }
  }
  // Reached only when a read failed; with the connection still live the devices stay as they were.
  if (context->lost()) lose_every_device();
}

void PulseAudioSystem::apply(const ServerSnapshot& snapshot) {
  // Removals go first, then changes, then additions, each keyed by direction and server name.
  const DeviceChanges changes = changes_between(known_, snapshot);
  for (const ServerDeviceKey& key : changes.removed) forget(key);
  for (const auto& [direction, device] : changes.changed) {
    const ServerDeviceKey key{direction, device.name};
    known_[key] = device;
    update_device(ids_.at(key), describe_server_device(device, direction));
  }
  for (const auto& [direction, device] : changes.added) {
    const ServerDeviceKey key{direction, device.name};
    const AudioDeviceID id = add_device(describe_server_device(device, direction));
    known_[key] = device;
    ids_[key] = id;
    // server_names_ is also read by run_unit, so it changes only under context_mutex_.
    std::lock_guard lock(context_mutex_);
    server_names_[id] = device.name;
  }
  apply_defaults(snapshot);
}

void PulseAudioSystem::apply_defaults(const ServerSnapshot& snapshot) {
  const auto id_of = [&](Direction direction, const std::string& name) {
    const auto it = ids_.find({direction, name});
    return it == ids_.end() ? std::nullopt : std::optional(it->second);
  };
  set_default_device(Direction::Output, id_of(Direction::Output, snapshot.default_sink));
  set_default_device(Direction::Input, id_of(Direction::Input, snapshot.default_source));
}

void PulseAudioSystem::lose_every_device() {
  {
    std::lock_guard lock(context_mutex_);
    context_.reset();
    server_names_.clear();
  }
  // Moved out first so lose_device is called with the maps already empty; clear puts the
  // moved-from ids_ in a known empty state.
  const auto ids = std::move(ids_);
  ids_.clear();
  known_.clear();
  for (const auto& [key, id] : ids) lose_device(id);
  set_default_device(Direction::Output, std::nullopt);
  set_default_device(Direction::Input, std::nullopt);
}

std::optional<std::string> PulseAudioSystem::server_name_of(AudioDeviceID device) {
  std::lock_guard lock(context_mutex_);
  const auto it = server_names_.find(device);
  if (it == server_names_.end()) return std::nullopt;
  return it->second;
}

void PulseAudioSystem::handle_server_events() {
  for (;;) {
    // The word is taken before the flags are checked and is what the sleep compares against; each
    // pass handles one flag, stopping first, then a lost connection, an ended stream, changed
    // devices.
    const std::uint32_t seen = events_.word.current();
    if (events_.stopping.load()) return;
    if (events_.connection_lost.exchange(false)) {
      std::lock_guard lock(refresh_mutex_);
      if (const auto context = current_context(); context && context->lost()) {
        lose_every_device();
      }
    } else if (events_.stream_ended.exchange(false)) {
      {
        std::lock_guard lock(refresh_mutex_);
        if (const auto context = current_context(); context && !context->lost()) read_server();
      }
      // Outside refresh_mutex_, since reopening takes each unit's control lock and opens streams
      // before taking refresh_mutex_ itself.
      reopen_ended_streams();
    } else if (events_.devices_changed.exchange(false)) {
      std::lock_guard lock(refresh_mutex_);
      if (const auto context = current_context(); context && !context->lost()) read_server();
    } else {
      events_.word.sleep_while_unchanged(seen);
    }
  }
}

void PulseAudioSystem::reopen_ended_streams() {
  std::vector<AudioDeviceID> live;
  {
    std::lock_guard lock(context_mutex_);
    // Only the ids are copied, so the brief lock is not held while streams open.
    for (const auto& [id, name] : server_names_) live.push_back(id);
  }
  std::vector<AudioDeviceID> refusing;
  for (const AudioDeviceID device : live) {
    for (const auto& unit : units_of(device)) {
      std::lock_guard control(unit->control);
      auto* run = static_cast<StreamRun*>(unit->run.get());
      // Only a run the server ended, whose unit has not been asked to stop, is reopened.
      if (run == nullptr || !run->ended() || unit->stop_requested.load()) continue;
      unit->run.reset();
      if (auto reopened = run_unit(*unit, *unit->io)) {
        unit->run = std::move(*reopened);
      } else {
        refusing.push_back(device);
        // The device's other units are not tried once it refuses one.
        break;
      }
    }
  }
  // Lost, and read again at the next reading as a device of its own.
  std::lock_guard lock(refresh_mutex_);
  for (const AudioDeviceID device : refusing) {
    const auto it = std::find_if(ids_.begin(), ids_.end(),
                                 [&](const auto& entry) { return entry.second == device; });
    if (it != ids_.end()) forget(ServerDeviceKey(it->first));
  }
}

void PulseAudioSystem::forget(const ServerDeviceKey& key) {
  const AudioDeviceID id = ids_.at(key);
  known_.erase(key);
  ids_.erase(key);
  {
    std::lock_guard lock(context_mutex_);
    server_names_.erase(id);
  }
  lose_device(id);
}

std::expected<std::unique_ptr<AudioModel::UnitRun>, OSStatus> PulseAudioSystem::run_unit(
    Unit& unit, UnitIo& io) {
  const auto name = server_name_of(io.device->id);
  const auto context = current_context();
  if (!name || !context || context->lost()) return std::unexpected(kAudioHardwareBadDeviceError);
  auto run = StreamRun::open(*this, context, unit, io, *name);
  if (!run) return std::unexpected(run.error());
  return std::move(*run);
}

}  // namespace orvane
