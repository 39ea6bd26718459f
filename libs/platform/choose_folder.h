#pragma once
// The desktop's folder chooser: zenity's directory selection, run as a child process with an
// argument vector (never through a shell). Blocks the calling thread until the user answers;
// run it on a thread of its own.

#include <expected>
#include <optional>
#include <string>

namespace quonvel::platform {

// The chosen folder, none when the user cancelled, or an error text when the chooser could not
// be run (no zenity) or failed. `start` (may be empty) is the folder it opens in.
std::expected<std::optional<std::string>, std::string> choose_folder(const std::string& title,
                                                                     const std::string& start);

}  // namespace quonvel::platform
