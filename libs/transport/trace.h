#pragma once
// Trace files of path discovery: plain text files in the state folder (base::state_dir())
// that only ever grow, one open-append-close per write, so lines from several writers in the
// same task stay whole. Write failures are ignored: tracing never changes what a connection does.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace quonvel::transport {

inline constexpr std::string_view kPunchTraceFile = "quonvel_punch.txt";
inline constexpr std::string_view kPathTraceFile = "quonvel_path.txt";

// The trace file `file_name` in the state folder.
std::filesystem::path trace_file_path(std::string_view file_name);

// Appends `text` as it is (no line feed added); errors are ignored.
void append_trace_text(std::string_view file_name, std::string_view text);

// Appends `line` and a line feed to the punch trace file.
void append_punch_log(std::string_view line);

// Korean standard time (UTC+9, whatever the machine's zone) with the Unix time after it:
// "HH:MM:SS.mmm(epoch S.mmm)"; "?" when the wall clock reads before 1970.
std::string trace_time_stamp(const base::Clock& clock);

// The session key as trace files may hold it: its first 4 characters and "…".
std::string redact_session_key(std::string_view key);

// A text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quoted_text(std::string_view text);

// "None" or "Some(value)" for the optional values of trace lines.
std::string some_or_none(const std::optional<std::string>& already_formatted);

}  // namespace quonvel::transport
