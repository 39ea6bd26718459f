#pragma once
// One update check: fetch and verify the signed list, compare the running executable with it,
// and swap in a newer build beside the running one. It runs on the thread that calls it (the
// start-up path, later the self-update thread), one check at a time, and never touches the UI:
// the outcome or a failure text goes back to the caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/build_check.h"
#include "updater/http_get.h"
#include "updater/manifest.h"

namespace quonvel::updater {

inline constexpr std::string_view kEnvelopeName = "update-viewer.json";
inline constexpr std::string_view listed_exe_name = "quonvel.viewer.exe";
inline constexpr std::uint64_t kExecutableLimit = 134'217'728;

struct UpdateOutcome {
  enum class Kind { UpToDate, NotNewer, Updated };
  Kind kind = Kind::UpToDate;
  std::string version;  // Updated only: the manifest's version text
  // Updated only: where the build that was running now lies, to be put back when the new one
  // cannot be started after all. Not part of the outcome's identity.
  std::filesystem::path backup;

  static UpdateOutcome up_to_date() { return {Kind::UpToDate, {}, {}}; }
  static UpdateOutcome not_newer() { return {Kind::NotNewer, {}, {}}; }
  static UpdateOutcome updated(std::string v, std::filesystem::path backup = {}) {
    return {Kind::Updated, std::move(v), std::move(backup)};
  }
  friend bool operator==(const UpdateOutcome& a, const UpdateOutcome& b) {
    return a.kind == b.kind && a.version == b.version;
  }
};

// What a check trusts and where it looks; the build's values come from build_update_settings().
struct UpdateSettings {
  UpdatePublicKey public_key{};
  std::string signing_context;  // 18 bytes ending in a line feed
  std::string default_base;     // used when QUONVEL_UPDATE_BASE is not set
  HttpOptions http;
};

// The settings this program was built with; none when the build carries no update key, in
// which case self-update is switched off.
std::optional<UpdateSettings> build_update_settings();

// The build stamp as a number: ten decimal digits, anything else counts as 0.
std::uint64_t build_stamp_value(std::string_view stamp);

// The running executable's path, set once at start-up before any check runs.
void set_current_exe_path(std::filesystem::path path);
std::optional<std::filesystem::path> current_exe_path();

// QUONVEL_UPDATE_BASE when set and valid UTF-8, used unchanged (names are appended to it as
// text); otherwise `default_base`.
std::string update_base(std::string_view default_base);

// The whole check for the executable at current_exe_path(). Each timeout bounds one download.
std::expected<UpdateOutcome, std::string> check_for_update(
    const UpdateSettings& settings, std::optional<std::chrono::milliseconds> envelope_timeout,
    std::optional<std::chrono::milliseconds> file_timeout);

// Verifies `envelope`, decides, downloads the listed build from `base` and swaps it in at
// `exe_path` when it is newer than `stamp`.
std::expected<UpdateOutcome, std::string> apply_update(
    const UpdateSettings& settings, const std::filesystem::path& exe_path,
    std::string_view envelope, std::uint64_t stamp, std::string_view base,
    std::optional<std::chrono::milliseconds> file_timeout);

// `folder` / (`name` + `suffix`), the suffix joined as text.
std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& folder,
                                               std::string_view name, std::string_view suffix);

// Puts `bytes` at `exe_path` as the program's new executable, keeping the running file as a
// backup beside it. The new file must first prove that it runs (check_new_build, answering a
// stamp within `stamps`); one that does not is removed and never takes the running file's place.
// Nothing of a failed replacement stays behind. Yields the backup's path or the failure text.
std::expected<std::filesystem::path, std::string> replace_executable(
    const std::filesystem::path& exe_path, std::string_view bytes, StampRange stamps = {});

// The same with the step that gives the running file its backup name as a hard link (::link
// in the form above); tests pass one that fails as file systems without hard links do.
using LinkFunction = int (*)(const char* from, const char* to);
std::expected<std::filesystem::path, std::string> replace_executable(
    const std::filesystem::path& exe_path, std::string_view bytes, LinkFunction link,
    StampRange stamps = {});

// Puts the backup a replacement left back at `exe_path` (the new build could not be started).
std::expected<void, std::string> restore_backup(const std::filesystem::path& exe_path,
                                                const std::filesystem::path& backup);

}  // namespace quonvel::updater
