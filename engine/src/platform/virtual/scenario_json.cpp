/*
 * Turns scenario JSON into a Scenario. nlohmann parses the text, then nested readers walk the tree
 * while building a dotted field path such as "devices[0].input.format". Any reader that finds a
 * bad value throws a Failure holding the complete one-line message, and parse_scenario turns that
 * into an error result. load_scenario either parses inline JSON or reads a file, and for a file it
 * rewrites the relative WAV and record paths to sit beside that file. Shared checks from
 * scenario.h run here as well, so file errors and code-built errors read the same.
 */
#include "platform/virtual/scenario_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "utf16.h"

namespace orvane {

namespace {

using Json = nlohmann::json;

// Carries the first error out of the nested field readers.
struct Failure {
  std::string text;
};

// An empty path belongs to the root object and is reported as "scenario". Being noreturn lets
// readers end on a fail call without a return value.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Failure{(path.empty() ? std::string("scenario") : path) + ": " + what};
}

// Rejects a non-object, and any key not in `known`. For example, a key "rate" under "devices[0]"
// gives "devices[0].rate: unknown field". Required fields are left to the caller.
void expect_object(const Json& value, const std::string& path,
                   std::initializer_list<const char*> known) {
  if (!value.is_object()) fail(path, "must be an object");
  for (const auto& [key, member] : value.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) fail(path.empty() ? key : path + "." + key, "unknown field");
  }
}

// Root keys get no leading dot: "speed", but "devices[0].uid".
std::string field_path(const std::string& parent, const char* name) {
  return parent.empty() ? name : parent + "." + name;
}

// Null when absent, so optional fields can be skipped and required ones reported by name.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string read_string(const Json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "must be a string");
  return value.get<std::string>();
}

bool read_bool(const Json& value, const std::string& path) {
  if (!value.is_boolean()) fail(path, "must be true or false");
  return value.get<bool>();
}

// Accepts integer and floating JSON numbers alike, converted to double.
double read_number(const Json& value, const std::string& path) {
  if (!value.is_number()) fail(path, "must be a number");
  return value.get<double>();
}

double read_positive(const Json& value, const std::string& path) {
  const double number = read_number(value, path);
  // The negated comparison rejects 0 and negatives.
  if (!(number > 0)) fail(path, "must be greater than 0");
  return number;
}

double read_milliseconds(const Json& value, const std::string& path) {
  const double ms = read_number(value, path);
  // Unlike read_positive, 0 is allowed here.
  if (ms < 0) fail(path, "must not be negative");
  return ms;
}

std::uint32_t read_u32(const Json& value, const std::string& path) {
  // nlohmann stores non-negative integers as unsigned. So -1, 1.5 and 4294967296 all fail here,
  // and whole numbers in range pass.
  if (!value.is_number_unsigned() ||
      value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    fail(path, "must be a whole number from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::int32_t read_i32(const Json& value, const std::string& path) {
  // A non-negative value takes the unsigned branch and must not exceed 2147483647. A negative
  // integer takes the signed branch. For example, -5 passes, -3000000000 fails and 3000000000
  // fails.
  const bool fits =
      (value.is_number_unsigned() &&
       value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())) ||
      (value.is_number_integer() && !value.is_number_unsigned() &&
       value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min());
  if (!fits) fail(path, "must be a whole number from -2147483648 to 2147483647");
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// A two-element [min, max] array.
std::pair<const Json*, const Json*> read_pair(const Json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 2) fail(path, "must be a [min, max] pair");
  // The pointers refer into `value`, which must outlive them.
  return {&value[0], &value[1]};
}

DefaultChoice read_default(const Json& value, const std::string& path) {
  // JSON null means no default. A string becomes a device uid, and any other type fails in
  // read_string. FirstOfDirection comes only from leaving the key out.
  if (value.is_null()) return NoDefault{};
  return utf16_from_utf8(read_string(value, path));
}

StreamDescription read_stream(const Json& value, const std::string& path) {
  expect_object(value, path, {"channels", "format"});
  const Json* channels = member(value, "channels");
  const Json* format = member(value, "format");
  // Both fields are checked for presence before either value is read.
  if (channels == nullptr) fail(field_path(path, "channels"), "is required");
  if (format == nullptr) fail(field_path(path, "format"), "is required");
  StreamDescription stream;
  stream.channels = read_u32(*channels, field_path(path, "channels"));
  const std::string name = read_string(*format, field_path(path, "format"));
  if (name == "float32") {
    stream.format = SampleEncoding::Float32;
  } else if (name == "int16") {
    stream.format = SampleEncoding::Int16;
  } else if (name == "int24") {
    stream.format = SampleEncoding::Int24;
  } else {
    fail(field_path(path, "format"), "must be \"float32\", \"int16\" or \"int24\"");
  }
  // The shared check's `where` extends this stream's path, for example
  // "devices[0].input.channels".
  if (auto fault = stream_fault(stream)) fail(path + fault->where, fault->what);
  return stream;
}

std::vector<RateRange> read_rates(const Json& value, const std::string& path) {
  // An empty list is accepted. Each item must be positive on both ends with min ≤ max, so [48000,
  // 48000] is one rate.
  if (!value.is_array()) fail(path, "must be a list of [min, max] ranges");
  std::vector<RateRange> ranges;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string item = path + "[" + std::to_string(i) + "]";
    auto [low, high] = read_pair(value[i], item);
    const RateRange range{read_positive(*low, item + "[0]"), read_positive(*high, item + "[1]")};
    if (range.minimum > range.maximum) fail(item, "min must not exceed max");
    ranges.push_back(range);
  }
  return ranges;
}

FrameRange read_frame_range(const Json& value, const std::string& path) {
  auto [low, high] = read_pair(value, path);
  const FrameRange range{read_u32(*low, path + "[0]"), read_u32(*high, path + "[1]")};
  // A fault "where" of "[0]" names the minimum, and "" names the pair.
  if (auto fault = frame_range_fault(range)) fail(path + fault->where, fault->what);
  return range;
}

UnreadableProperties read_unreadable(const Json& value, const std::string& path) {
  if (!value.is_array()) fail(path, "must be a list of property names");
  UnreadableProperties unreadable;
  // A repeated name only sets its flag again.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string item = path + "[" + std::to_string(i) + "]";
    const std::string name = read_string(value[i], item);
    if (name == "name") {
      unreadable.name = true;
    } else if (name == "uid") {
      unreadable.uid = true;
    } else if (name == "format") {
      unreadable.format = true;
    } else if (name == "rates") {
      unreadable.rates = true;
    } else if (name == "bufferFrameSizeRange") {
      unreadable.buffer_frame_size_range = true;
    } else {
      fail(item, "must be \"name\", \"uid\", \"format\", \"rates\" or \"bufferFrameSizeRange\"");
    }
  }
  return unreadable;
}

InputSource read_source(const Json& value, const std::string& path) {
  if (value.is_string()) {
    // The only string form is "silence".
    if (value.get<std::string>() != "silence") fail(path, "must be \"silence\" or an object");
    return SilenceSource{};
  }
  if (!value.is_object()) fail(path, "must be \"silence\", {\"sine\", \"amplitude\"} or {\"wav\"}");
  // When "sine" is present it decides the kind, and a "wav" beside it then fails as an unknown
  // field. The amplitude is required but may be any number.
  if (value.contains("sine")) {
    expect_object(value, path, {"sine", "amplitude"});
    const Json* amplitude = member(value, "amplitude");
    if (amplitude == nullptr) fail(field_path(path, "amplitude"), "is required");
    return SineSource{read_positive(value["sine"], field_path(path, "sine")),
                      read_number(*amplitude, field_path(path, "amplitude"))};
  }
  // "loop" is optional and stays false when absent.
  if (value.contains("wav")) {
    expect_object(value, path, {"wav", "loop"});
    WavSource wav{read_string(value["wav"], field_path(path, "wav")), false};
    if (const Json* loop = member(value, "loop"))
      wav.loop = read_bool(*loop, field_path(path, "loop"));
    return wav;
  }
  // An object with neither key fails here before its other keys are checked.
  fail(path, "must hold \"sine\" or \"wav\"");
}

ScenarioDevice read_device(const Json& value, const std::string& path) {
  // The list of known fields comes first, so a misspelt key fails before any value is read.
  expect_object(value, path,
                {"uid", "name", "input", "output", "nominalRate", "availableRates",
                 "bufferFrameSizeRange", "confirmsRateChange", "unreadable", "source", "record",
                 "lostAfterMs", "timebaseFailsAfterMs"});
  ScenarioDevice device;
  const Json* uid = member(value, "uid");
  // uid is the one required field. It is read first, so a missing uid is reported before other bad
  // values.
  if (uid == nullptr) fail(field_path(path, "uid"), "is required");
  device.uid = utf16_from_utf8(read_string(*uid, field_path(path, "uid")));
  // Fields are read in the object's iteration order, and the first bad one ends the read. Fields
  // left out keep ScenarioDevice's defaults. "uid" has no branch because it was already read.
  for (const auto& [key, field] : value.items()) {
    const std::string at = field_path(path, key.c_str());
    if (key == "name") {
      device.name = utf16_from_utf8(read_string(field, at));
    } else if (key == "input") {
      device.input = read_stream(field, at);
    } else if (key == "output") {
      device.output = read_stream(field, at);
    } else if (key == "nominalRate") {
      device.nominal_rate = read_positive(field, at);
    } else if (key == "availableRates") {
      device.available_rates = read_rates(field, at);
    } else if (key == "bufferFrameSizeRange") {
      device.buffer_frame_size_range = read_frame_range(field, at);
    } else if (key == "confirmsRateChange") {
      device.confirms_rate_change = read_bool(field, at);
    } else if (key == "unreadable") {
      device.unreadable = read_unreadable(field, at);
    } else if (key == "source") {
      device.source = read_source(field, at);
    } else if (key == "record") {
      device.record = read_string(field, at);
    } else if (key == "lostAfterMs") {
      device.lost_after_ms = read_milliseconds(field, at);
    } else if (key == "timebaseFailsAfterMs") {
      device.timebase_fails_after_ms = read_milliseconds(field, at);
    }
  }
  return device;
}

Scenario read_scenario(const Json& root) {
  expect_object(root, "",
                {"speed", "defaultInput", "defaultOutput", "enumerationStatus", "devices"});
  Scenario scenario;
  // No "devices" key gives the default pair, but an empty list gives no devices at all.
  if (const Json* devices = member(root, "devices")) {
    if (!devices->is_array()) fail("devices", "must be a list");
    for (std::size_t i = 0; i < devices->size(); ++i) {
      scenario.devices.push_back(read_device((*devices)[i], "devices[" + std::to_string(i) + "]"));
    }
  } else {
    scenario.devices = Scenario::default_pair().devices;
  }
  if (const Json* speed = member(root, "speed")) scenario.speed = read_positive(*speed, "speed");
  if (const Json* status = member(root, "enumerationStatus")) {
    scenario.enumeration_status = read_i32(*status, "enumerationStatus");
  }
  // Runs after the devices are read, so a named default can be matched by uid against them, the
  // default pair included.
  const auto read_named_default = [&](const char* key, DefaultChoice& choice) {
    const Json* value = member(root, key);
    if (value == nullptr) return;
    choice = read_default(*value, key);
    if (const auto* uid = std::get_if<std::u16string>(&choice)) {
      bool known = false;
      for (const auto& device : scenario.devices) known = known || device.uid == *uid;
      if (!known) fail(key, "names no device of the scenario");
    }
  };
  read_named_default("defaultInput", scenario.default_input);
  read_named_default("defaultOutput", scenario.default_output);
  return scenario;
}

// nlohmann's messages are one line already; keep it so whatever they quote.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The whole file, or the errno of the failed open or read. A directory opens
// but fails the read (EISDIR), which a stream would take for an empty file.
std::expected<std::string, int> read_file(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a child process started with exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // The Closer closes the descriptor on every return, successful or not.
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // End of file. An empty file returns "", which then fails as malformed JSON.
    if (got == 0) return text;
    if (got < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Paths in a scenario file name files beside it, wherever the process runs.
void resolve_beside(std::string& path, const std::filesystem::path& directory) {
  // Empty and absolute paths stay as they are. For a file in "scenarios", "tones/a.wav" becomes
  // "scenarios/tones/a.wav" and "../x.wav" becomes "x.wav". For a file with no directory, the path
  // is unchanged.
  if (!path.empty() && std::filesystem::path(path).is_relative()) {
    path = (directory / path).lexically_normal().string();
  }
}

void resolve_paths(Scenario& scenario, const std::filesystem::path& directory) {
  for (ScenarioDevice& device : scenario.devices) {
    if (auto* wav = std::get_if<WavSource>(&device.source)) resolve_beside(wav->path, directory);
    if (device.record) resolve_beside(*device.record, directory);
  }
}

}  // namespace

// Uses two try blocks so that only syntax errors carry the "malformed JSON: " prefix. A library
// exception raised while reading the tree passes through with its own text.
std::expected<Scenario, std::string> parse_scenario(std::string_view json_text) {
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::exception& error) {
    return std::unexpected(one_line(std::string("malformed JSON: ") + error.what()));
  }
  try {
    return read_scenario(root);
  } catch (const Failure& failure) {
    return std::unexpected(one_line(failure.text));
  } catch (const Json::exception& error) {
    return std::unexpected(one_line(error.what()));
  }
}

std::expected<Scenario, std::string> load_scenario(std::string_view value) {
  // Only a leading "{" counts, so JSON with leading whitespace is taken for a path. Inline JSON
  // gets no path resolution.
  if (value.starts_with("{")) return parse_scenario(value);
  const std::string path(value);
  auto text = read_file(path);
  if (!text) {
    return std::unexpected(one_line("cannot read " + path + ": " + std::strerror(text.error())));
  }
  auto scenario = parse_scenario(*text);
  // A parse error is prefixed with the file's path, for example "s.json: devices[0].uid: is
  // required".
  if (!scenario) return std::unexpected(path + ": " + scenario.error());
  resolve_paths(*scenario, std::filesystem::path(path).parent_path());
  return scenario;
}

}  // namespace orvane
