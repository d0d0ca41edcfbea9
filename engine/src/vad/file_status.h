// File status following symbolic links, for the paths the options name.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace orvane {

// None when the file cannot be stat'ed. A path holding a NUL byte counts as
// missing: the system call would see a shorter, different path.
inline std::optional<struct stat> file_status(const std::string& path) {
  struct stat status;
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return status;
}

}  // namespace orvane
