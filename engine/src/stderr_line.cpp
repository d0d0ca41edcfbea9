/*
 * Builds the whole line in one buffer before writing, so that a single write call normally carries
 * all of it.
 */
#include "stderr_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvane {

void write_stderr_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Any error other than EINTR drops the rest of the line without a report.
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace orvane
