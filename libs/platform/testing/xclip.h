#pragma once
// xclip as "another program" on the test's X server ($DISPLAY): copies that it keeps serving
// from a background process until someone else takes the selection, and pastes.

#include <filesystem>
#include <optional>
#include <string>

namespace quonvel::platform::testing {

// Runs `xclip -selection clipboard -t TARGET -i FILE` and waits for its foreground part; the
// forked server keeps the selection. False when xclip could not be run.
bool xclip_copy_file(const std::string& target, const std::filesystem::path& file);

// `xclip -selection clipboard -t TARGET -o`: the bytes, or absent when xclip failed.
std::optional<std::string> xclip_paste(const std::string& target);

}  // namespace quonvel::platform::testing
