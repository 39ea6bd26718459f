/*
 * Writes trace lines to files in the state folder and formats their pieces. append_trace_text
 * makes sure the folder exists, opens the file for appending, writes the text and closes it, and
 * gives up silently on any failure. append_punch_log adds a line feed and writes to the punch
 * file.
 */
#include "transport/trace.h"

#include <fmt/core.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/utf8.h"

namespace quonvel::transport {

std::filesystem::path trace_file_path(std::string_view file_name) {
  return base::state_dir() / std::filesystem::path(file_name);
}

void append_trace_text(std::string_view file_name, std::string_view text) {
  if (!base::ensure_private_dir(base::state_dir())) return;
  auto fd = base::open_private_file(trace_file_path(file_name), base::WriteMode::Append);
  if (!fd) return;
  // One write call per line: O_APPEND keeps concurrent lines from interleaving.
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(*fd, rest.data(), rest.size());
    // A zero or failed write ends the loop, and the rest of the text is dropped.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(*fd);
}

void append_punch_log(std::string_view line) {
  std::string text(line);
  text += '\n';
  append_trace_text(kPunchTraceFile, text);
}

std::string trace_time_stamp(const base::Clock& clock) {
  std::int64_t ms = base::unix_millis(clock);
  if (ms < 0) return "?";
  std::int64_t secs = ms / 1000;
  std::int64_t milli = ms % 1000;
  // Shifting by 9 hours before taking the remainder of the day gives UTC+9 clock time. For
  // example, ms 3723004 gives "10:02:03.004(epoch 3723.004)".
  std::int64_t kst = (secs + 9 * 3600) % 86400;
  return fmt::format("{:02}:{:02}:{:02}.{:03}(epoch {}.{:03})", kst / 3600, kst / 60 % 60, kst % 60,
                     milli, secs, milli);
}

std::string redact_session_key(std::string_view key) {
  std::string out;
  std::size_t pos = 0;
  // Copies up to four decoded UTF-8 characters, not bytes. A shorter key is kept whole before the
  // ellipsis.
  for (int i = 0; i < 4 && pos < key.size(); ++i)
    base::append_utf8(out, base::decode_utf8(key, pos));
  out += "…";
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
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
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string some_or_none(const std::optional<std::string>& already_formatted) {
  if (!already_formatted) return "None";
  return "Some(" + *already_formatted + ")";
}

}  // namespace quonvel::transport
