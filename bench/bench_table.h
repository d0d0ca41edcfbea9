// One row per headline figure, appended as a JSON line to the file named by
// ORVANE_BENCH_TABLE, so that `npm run bench` can print every benchmark's
// figures in one table. Without the variable nothing is written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::bench {

struct BenchRow {
  std::string benchmark;  // the program or script, e.g. "capture_callback_bench"
  std::string figure;     // what was measured
  double value = 0;
  std::string unit;
  std::string reference;    // the side-by-side reference, with its value
  std::string target;       // empty: no target
  std::optional<bool> met;  // nullopt: no target to meet
};

namespace detail {

inline void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// JSON has no NaN or infinity: those become null.
inline void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace detail

// A value for the reference and target texts: three significant digits
// without an exponent, then the unit ("0.0812 %", "43.2 us").
inline std::string figure_text(double value, std::string_view unit) {
  const double size = std::fabs(value);
  const char* format = size >= 100 ? "%.0f" : size >= 10 ? "%.1f" : size >= 1 ? "%.2f" : "%.3g";
  char digits[64];
  std::snprintf(digits, sizeof digits, format, value);
  std::string text = digits;
  if (!unit.empty()) (text += ' ') += unit;
  return text;
}

inline std::string bench_row_json(const BenchRow& row) {
  std::string line;
  const auto text_field = [&line](const char* key, const std::string& text) {
    ((line += line.empty() ? "{\"" : ",\"") += key) += "\":";
    detail::append_json_string(line, text);
  };
  text_field("benchmark", row.benchmark);
  text_field("figure", row.figure);
  line += ",\"value\":";
  detail::append_json_number(line, row.value);
  text_field("unit", row.unit);
  text_field("reference", row.reference);
  text_field("target", row.target);
  line += ",\"met\":";
  line += row.met ? (*row.met ? "true" : "false") : "null";
  line += "}\n";
  return line;
}

// One write per row in append mode, so rows from processes that run at the
// same time do not interleave.
inline void append_row(const BenchRow& row) {
  const char* path = std::getenv("ORVANE_BENCH_TABLE");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("ORVANE_BENCH_TABLE");
    return;
  }
  const std::string line = bench_row_json(row);
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::perror("ORVANE_BENCH_TABLE");
  }
  ::close(fd);
}

}  // namespace orvane::bench
