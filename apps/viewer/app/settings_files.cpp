/*
 * Reads and rewrites the viewer's two plain-text settings files in the config directory.
 * viewer.cfg starts with a remember flag line ("1" or "0") and an identifier line, followed by
 * "mid:" machine-identifier lines and per-account "tok:" device-token lines; display.cfg holds a
 * "view_mode=" line. CfgLines splits text into lines and the readers scan them in order, taking
 * the first match. Writes go through write_cfg, which builds the whole file in memory and replaces
 * it atomically, so a failed write leaves the previous file untouched.
 */
#include "viewer/app/settings_files.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/settings_text.h"
#include "base/utf8.h"

namespace quonvel::viewer::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMidPrefix = "mid:";
constexpr std::string_view kTokPrefix = "tok:";

// Failures of these writes are not reported: the old file (or none) stays in place.
void write_cfg(const fs::path& file, std::string_view text) {
  if (!base::ensure_private_dir(file.parent_path())) return;
  (void)base::replace_file_atomically(file, text);
}

// The trailing colon keeps one account's key from matching another account whose identifier merely
// starts with it. For example, " al " gives "tok:al:", which does not prefix "tok:alice:T".
std::string token_key(std::string_view login_id) {
  return fmt::format("{}{}:", kTokPrefix, base::trim_white_space(login_id));
}

// No trailing newline is added: ["a","b"] becomes "a\nb".
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

fs::path viewer_cfg_path() { return base::config_dir() / "viewer.cfg"; }
fs::path display_cfg_path() { return base::config_dir() / "display.cfg"; }

// Strips one trailing '\r' so CRLF files read like LF files. For example, "a\r\nb\n" yields "a"
// and then "b"; the final newline makes rest_ empty, so no extra empty line follows.
std::optional<std::string_view> CfgLines::next() {
  if (done_) return std::nullopt;
  std::string_view line;
  auto nl = rest_.find('\n');
  if (nl == std::string_view::npos) {
    line = rest_;
    rest_ = {};
    done_ = true;
  } else {
    line = rest_.substr(0, nl);
    rest_ = rest_.substr(nl + 1);
    done_ = rest_.empty();
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Skips the two header lines and any other unprefixed lines, returning only the lines that a
// rewrite carries over.
std::optional<std::string> next_kept_cfg_line(CfgLines& lines) {
  while (auto line = lines.next()) {
    if (line->starts_with(kMidPrefix) || line->starts_with(kTokPrefix)) return std::string(*line);
  }
  return std::nullopt;
}

std::optional<std::string> read_text_file(const fs::path& file) {
  return base::read_settings_text(file).text;
}

std::vector<std::string> settings_file_notices() {
  std::vector<std::string> out;
  for (const fs::path& file : {viewer_cfg_path(), display_cfg_path()}) {
    const base::SettingsText read = base::read_settings_text(file);
    if (read.problems.empty()) continue;
    out.push_back(fmt::format("⚠ 설정 파일이 손상되어 일부를 쓰지 않았습니다: {}",
                              base::settings_problems_text(file, read.problems)));
  }
  return out;
}

RememberedLogin read_remembered_login() {
  RememberedLogin out;
  auto text = read_text_file(viewer_cfg_path());
  if (!text) return out;
  CfgLines lines(*text);
  auto first = lines.next();
  // Only a first line that trims to "1" counts as remembered. A missing second line still yields
  // remember_id with an empty login_id.
  if (!first || base::trim_white_space(*first) != "1") return out;
  auto second = lines.next();
  out.login_id = trimmed_string(second.value_or(""));
  out.remember_id = true;
  return out;
}

std::string read_trusted_device_token(std::string_view login_id) {
  auto text = read_text_file(viewer_cfg_path());
  if (!text) return {};
  std::string key = token_key(login_id);
  CfgLines lines(*text);
  while (auto line = lines.next()) {
    // The first matching line wins if an account has several token lines.
    if (line->starts_with(key)) return trimmed_string(line->substr(key.size()));
  }
  return {};
}

void rewrite_viewer_cfg_after_login(std::string_view login_id, bool remember_id,
                                    const std::optional<std::string>& device_token) {
  const fs::path file = viewer_cfg_path();
  const std::string id = trimmed_string(login_id);

  // Header pass: the remember flag and identifier, then every "mid:" and "tok:" line.
  std::string head = remember_id ? "1\n" + id : "0\n";
  std::vector<std::string> kept;
  if (auto text = read_text_file(file)) {
    CfgLines lines(*text);
    while (auto line = next_kept_cfg_line(lines)) kept.push_back(std::move(*line));
  }
  // For example, remember_id false with no kept lines writes "0\n". With kept lines it writes
  // "0\n\nmid:…", so the identifier line is present but empty.
  write_cfg(file, kept.empty() ? head : head + "\n" + join_lines(kept));

  if (!device_token) return;
  // Token pass: the account's old token line goes, the new one comes last.
  const std::string key = token_key(id);
  std::vector<std::string> out;
  // Counts unprefixed lines kept as the flag and identifier. Later unprefixed lines are dropped.
  std::size_t header_lines = 0;
  std::string text = read_text_file(file).value_or("");
  CfgLines lines(text);
  while (auto line = lines.next()) {
    if (line->starts_with(kTokPrefix)) {
      if (!line->starts_with(key)) out.emplace_back(*line);
    } else if (line->starts_with(kMidPrefix)) {
      out.emplace_back(*line);
    } else if (header_lines < 2) {
      out.emplace_back(*line);
      ++header_lines;
    }
  }
  auto first_tok = [&] {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].starts_with(kTokPrefix)) return i;
    }
    return out.size();
  };
  // Pads the header so no "tok:" line sits where read_remembered_login expects the flag or
  // identifier: "0" stands in for the flag and "" for the identifier. For example, the first pass
  // writes "0\n", which reads back as ["0"]. An empty identifier line is inserted, and appending
  // the token gives "0\n\ntok:id:T".
  while (header_lines < 2 && first_tok() < 2) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(header_lines),
               header_lines == 0 ? "0" : "");
    ++header_lines;
  }
  out.push_back(fmt::format("{}{}", key, base::trim_white_space(*device_token)));
  write_cfg(file, join_lines(out));
}

std::optional<std::string> read_device_id(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::nullopt;
  std::string id = trimmed_string(*text);
  if (id.empty()) return std::nullopt;
  return id;
}

std::string make_machine_identifier(std::chrono::system_clock::time_point now, std::uint32_t pid) {
  // The 128-bit value (nanoseconds XOR pid << 40) as two 64-bit halves.
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // A clock before the epoch counts as zero nanoseconds.
  std::uint64_t nanos = since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
  std::uint64_t low = nanos ^ (static_cast<std::uint64_t>(pid) << 40);
  std::uint64_t high = static_cast<std::uint64_t>(pid) >> 24;
  // high holds the pid bits shifted past 64. The result is at least 16 hex digits. For example,
  // time 0 with pid 1 gives low = 1<<40 = "10000000000", padded to "0000010000000000", and then
  // "vwr000001000000000000000001" once the pid is appended as 8 digits.
  std::string hex = high != 0 ? fmt::format("{:x}{:016x}", high, low) : fmt::format("{:x}", low);
  if (hex.size() < 16) hex.insert(0, 16 - hex.size(), '0');
  return fmt::format("vwr{}{:08x}", hex, pid);
}

// The device-id file is checked first, then the first "mid:" line of viewer.cfg. Only when both
// are absent is a new identifier made, appended to viewer.cfg and returned.
std::string machine_id(std::chrono::system_clock::time_point now, const fs::path& device_id_file) {
  if (auto id = read_device_id(device_id_file)) return *id;
  const fs::path file = viewer_cfg_path();
  auto text = read_text_file(file);
  if (text) {
    CfgLines lines(*text);
    while (auto line = lines.next()) {
      if (!line->starts_with(kMidPrefix)) continue;
      std::string mid = trimmed_string(line->substr(kMidPrefix.size()));
      if (!mid.empty()) return mid;
      break;  // only the first "mid:" line counts
    }
  }
  std::string id = make_machine_identifier(now, static_cast<std::uint32_t>(::getpid()));
  // A file that is there but unreadable or not UTF-8 is left as it is (rewriting it would lose
  // its remembered identifier and tokens); the new identifier serves this request only.
  std::error_code ec;
  // An error from fs::exists also counts as "the file may be there", so nothing is written in that
  // case.
  if (!text && (fs::exists(file, ec) || ec)) return id;
  std::string content = text.value_or("");
  // Without the newline, the new "mid:" line would join the last line of the existing text.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += fmt::format("{}{}", kMidPrefix, id);
  write_cfg(file, content);
  return id;
}

// The first "view_mode" key decides. Any value other than "original", or a missing file or key,
// gives Fit.
ViewMode read_view_mode() {
  auto text = read_text_file(display_cfg_path());
  if (!text) return ViewMode::Fit;
  CfgLines lines(*text);
  while (auto line = lines.next()) {
    auto eq = line->find('=');
    if (eq == std::string_view::npos) continue;
    if (base::trim_white_space(line->substr(0, eq)) != "view_mode") continue;
    return base::trim_white_space(line->substr(eq + 1)) == "original" ? ViewMode::Original
                                                                      : ViewMode::Fit;
  }
  return ViewMode::Fit;
}

// Unlike write_cfg, this returns the directory or write error to the caller.
std::expected<void, std::string> write_view_mode(ViewMode mode) {
  const fs::path file = display_cfg_path();
  if (auto dir = base::ensure_private_dir(file.parent_path()); !dir) {
    return std::unexpected(dir.error());
  }
  return base::replace_file_atomically(
      file, fmt::format("view_mode={}\n", mode == ViewMode::Original ? "original" : "fit"));
}

const std::vector<std::string>& builtin_gateway_hosts() {
  static const std::vector<std::string> hosts{QUONVEL_GATEWAY_HOST_DEFAULT,
                                              QUONVEL_GATEWAY_HOST_SECOND};
  return hosts;
}

// A blank server, or one matching either built-in host ignoring ASCII case, returns both
// built-ins. Any other host is the only host returned.
std::vector<std::string> gateway_hosts(std::string_view server) {
  std::string host = trimmed_string(server);
  auto same = [&](const std::string& builtin) {
    if (builtin.size() != host.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      if (lower(builtin[i]) != lower(host[i])) return false;
    }
    return true;
  };
  const auto& builtin = builtin_gateway_hosts();
  if (host.empty() || same(builtin[0]) || same(builtin[1])) return builtin;
  return {host};
}

std::string trimmed_string(std::string_view text) {
  return std::string(base::trim_white_space(text));
}

}  // namespace quonvel::viewer::app
