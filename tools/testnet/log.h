#pragma once
// The service's log: one line per event on standard output, flushed at once so that a test
// reading the pipe sees each line as it happens. Safe from any thread.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quonvel::testnet {

void log_line(std::string_view text);

// A session key as the log shows it: its first 4 characters and "…", like the trace files.
std::string short_key(std::string_view key);

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quonvel::testnet
