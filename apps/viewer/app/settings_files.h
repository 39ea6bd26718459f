#pragma once
// The viewer's small settings files: viewer.cfg (remembered sign-in identifier, machine
// identifier, trusted-device tokens per account) and display.cfg (the view mode) in the
// configuration folder, and the service's read-only device_id.txt. Each is read whole and
// rewritten whole. Rewrites go through a temporary file and a rename, so a worker thread that
// reads a token while the main thread rewrites the file sees either the old or the new file.
//
// Main thread, except read_trusted_device_token, which worker threads also call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "viewer/app/app_types.h"

namespace quonvel::viewer::app {

std::filesystem::path viewer_cfg_path();
std::filesystem::path display_cfg_path();

// The lines of a text split at "\n" (an "\r" before it is dropped); no line after a final "\n".
class CfgLines {
 public:
  explicit CfgLines(std::string_view text) : rest_(text), done_(text.empty()) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_;
};

// The next line starting with "mid:" or "tok:", or none at the end.
std::optional<std::string> next_kept_cfg_line(CfgLines& lines);

// The text of a settings file, or none when it is missing, unreadable or not UTF-8. Read with
// bounds (base/settings_text.h): an overlong line is left out, the others kept.
std::optional<std::string> read_text_file(const std::filesystem::path& file);

// What is wrong with viewer.cfg and display.cfg, one notice a damaged file naming it and what
// of it was refused; empty when both are fine or missing.
std::vector<std::string> settings_file_notices();

// viewer.cfg at start-up.
struct RememberedLogin {
  std::string login_id;
  bool remember_id = false;
};
RememberedLogin read_remembered_login();

// The trusted-device token stored for the account, empty when there is none.
std::string read_trusted_device_token(std::string_view login_id);

// The two-pass rewrite after a successful sign-in: the header and the kept lines, then, when
// the sign-in returned a token, the account's token line replaced and placed last.
void rewrite_viewer_cfg_after_login(std::string_view login_id, bool remember_id,
                                    const std::optional<std::string>& device_token);

// The trimmed content of the device identity file; none when missing, unreadable or blank.
std::optional<std::string> read_device_id(
    const std::filesystem::path& file = base::device_id_path());

// A new machine identifier: "vwr", then (nanoseconds since the epoch XOR pid << 40) in at
// least 16 hexadecimal digits, then the pid in at least 8.
std::string make_machine_identifier(std::chrono::system_clock::time_point now, std::uint32_t pid);

// The identifier the e-mail code step sends: the device identity, else the first "mid:" line
// of viewer.cfg, else a new one, which is appended to viewer.cfg.
std::string machine_id(std::chrono::system_clock::time_point now,
                       const std::filesystem::path& device_id_file = base::device_id_path());

ViewMode read_view_mode();
std::expected<void, std::string> write_view_mode(ViewMode mode);

// The gateway hosts to try for the configured server text, in order.
std::vector<std::string> gateway_hosts(std::string_view server);
// The two built-in hosts, the default first (set at configure time).
const std::vector<std::string>& builtin_gateway_hosts();

// An owned copy without surrounding Unicode white space.
std::string trimmed_string(std::string_view text);

}  // namespace quonvel::viewer::app
