#pragma once
// The recording's user settings and the file "recording.cfg" in the configuration folder that
// holds them: lines of key=value. Reading never fails; anything unusable falls back to the
// defaults. Main thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::recorder {

struct RecordingSettings {
  std::string dir;                // the folder as entered
  std::uint32_t keep_count = 10;  // 1..999
  bool enabled = false;           // record every session
  bool keep = true;               // delete old recordings
};

// What the recorder works with.
struct RecordingStoreConfig {
  bool keep = true;
  std::uint64_t keep_count = 10;  // at least 1
  std::filesystem::path folder;
};

inline constexpr std::uint32_t kMaxKeepCount = 999;

// $XDG_CONFIG_HOME/quonvel/recording.cfg (the folder is created 0700 on the way).
std::filesystem::path recording_settings_path();

// Parses the file's text; unknown keys and lines without '=' are skipped.
RecordingSettings parse_recording_settings(std::string_view text);
// The four lines the settings file is written with.
std::string format_recording_settings(const RecordingSettings& settings);

RecordingSettings load_recording_settings();

// The settings and, when the file is there but cannot be used whole (unreadable, not UTF-8,
// empty, overlong or unrecognised lines, values of the wrong form), what is wrong with it, for
// a notice: the values that could not be read keep their defaults, so "enabled" is off unless
// a line says "enabled=1".
struct RecordingSettingsRead {
  RecordingSettings settings;
  std::vector<std::string> problems;
};
RecordingSettingsRead read_recording_settings();
// What parse_recording_settings could not use in `text`.
std::vector<std::string> recording_settings_problems(std::string_view text);
RecordingStoreConfig recording_store_config_from_settings(const RecordingSettings& settings);

}  // namespace quonvel::recorder
