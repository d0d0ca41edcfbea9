// The option records that the binding reads from JavaScript and the openers
// consume. They hold no JavaScript value, so they may cross threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json_value.h"

namespace orvane {

// Capture options; every field absent unless JavaScript gave it.
struct OrvaneOptions {
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> frames_per_buffer;
  std::optional<std::string> format;
  std::optional<JsonValue> device;  // JSON null selects the default device
  std::optional<std::string> vad_mode;
  std::optional<std::string> model_path;
  std::optional<std::string> ort_library_path;
};

// Playback options.
struct OrvaneOutputOptions {
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::string> format;
  std::optional<JsonValue> device;
};

}  // namespace orvane
