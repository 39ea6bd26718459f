#pragma once
// The recording folder: how part files are named, how a taken name is avoided, how the files of
// one recording are recognised again, rotation of old recordings, and free space. Used by the
// recorder thread and, for the checks before a recording starts, by the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/metadata.h"

namespace quonvel::recorder {

inline constexpr std::size_t kAgentTextMaxChars = 40;

// The operator's name (or identifier) made safe for a file name: no control characters, no
// path or wildcard characters, no '_', no leading or trailing dots; "agent" when nothing is left.
std::string agent_file_text(const RecordingInfo& info);

// "Quonvel_<local yyyymmdd-hhmmss>_<agent text>", with "-2".."-9999" or "-x" appended when a
// recording of that name already exists in `folder`.
std::string choose_base_name(const std::filesystem::path& folder, const RecordingInfo& info,
                             WallTime first_part_start);

// "<base>.mp4" for parts 0 and 1, "<base>_p<n>.mp4" above.
std::string format_part_file_name(std::string_view base, std::uint32_t part_number);

// Whether part 1 or part 2 of `base` exists in `folder`.
bool part_file_name_taken(const std::filesystem::path& folder, std::string_view base);

// The group key of a file name that is a recording's part file, or none for any other name.
std::optional<std::string> recording_group_key(std::string_view file_name);

// Deletes whole recordings, oldest first by name, so that `keep_count` remain; `protected_names`
// are kept and counted. Only regular files with recognised names are touched. Returns the
// deleted paths; listing and removal errors are skipped.
std::vector<std::filesystem::path> prune_recordings(
    const std::filesystem::path& folder, std::uint64_t keep_count,
    const std::vector<std::string>& protected_names);

// Bytes available to this user on the folder's file system; none when it cannot be measured.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

}  // namespace quonvel::recorder
