#pragma once
// The update log: one line per update result, in the private temporary folder. Any thread may
// write; each line opens and closes the file on its own.

#include <filesystem>
#include <string_view>

#include "base/clock.h"

namespace quonvel::updater {

inline constexpr std::string_view kUpdateLogName = "quonvel_viewer_update.log";

std::filesystem::path update_log_path();

// Appends "[<Unix seconds>] <message>" and a line feed. Failures are swallowed: the log must
// never change what the program does. Control characters and ill-formed UTF-8 in the message
// (server texts can carry them) are escaped so that one call always makes exactly one line.
void append_update_log(std::string_view message, const base::Clock& clock = base::system_clock());

}  // namespace quonvel::updater
