// RealtimeSanitizer takes the common log_path option but still writes its
// reports to standard error, where a test that captures standard error
// swallows them. In that build this binary hands the option's path to the
// sanitizer itself, before any test runs, so that each report reaches its
// file (log_path.<pid>) whatever the test does with standard error.
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The value of log_path in RTSAN_OPTIONS, empty without one.
std::string log_path_option() {
  const char* options = std::getenv("RTSAN_OPTIONS");
  if (options == nullptr) return {};
  constexpr std::string_view kSeparators = " ,:\t\r\n";
  constexpr std::string_view kName = "log_path=";
  std::string path;
  for (std::string_view rest(options); !rest.empty();) {
    const std::size_t end = std::min(rest.find_first_of(kSeparators), rest.size());
    const std::string_view option = rest.substr(0, end);
    // The last one counts, as in the sanitizer's own parsing.
    if (option.starts_with(kName)) path = option.substr(kName.size());
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return path;
}

const bool g_report_path_set = [] {
  const std::string path = log_path_option();
  if (!path.empty()) __sanitizer_set_report_path(path.c_str());
  return true;
}();

}  // namespace

#endif
#endif
