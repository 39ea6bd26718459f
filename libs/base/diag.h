#pragma once
// Diagnostics nobody but a developer reads: the panic file and the debug logs, all in the
// private temporary folder (paths.h), named "quonvel_viewer_" + topic + ".txt".

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quonvel::base {

inline constexpr std::string_view kPanicFileName = "quonvel_viewer_panic.txt";

// Writes "<report>\n<backtrace>" to the panic file, replacing an earlier one. Never throws.
void write_panic_file(std::string_view report) noexcept;

// Installs a std::terminate handler that writes the panic file before the process aborts.
void install_panic_hook();

// Whether QUONVEL_DEBUG_LOG was set (to any value, even empty) at the first call.
bool debug_log_enabled();

// When debug logging is on, makes `bytes` the whole content of the named log, replaced at once:
// a reader sees the old content or the new one, never part of it. Errors ignored.
void debug_log_write(std::string_view file_name, std::string_view bytes) noexcept;

// When debug logging is on, appends `text` and "\n" to the named log. Errors ignored.
void debug_log_line(std::string_view file_name, std::string_view text) noexcept;

template <typename T>
requires(!std::is_convertible_v<const T&, std::string_view>) void debug_log_line(
    std::string_view file_name, const T& value) noexcept {
  if (!debug_log_enabled()) return;
  try {
    debug_log_line(file_name, std::string_view(fmt::format("{}", value)));
  } catch (...) {
  }
}

}  // namespace quonvel::base
