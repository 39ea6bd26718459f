/*
 * Reads and writes the recording settings as key=value lines and turns them into the recorder's
 * store configuration. parse_recording_settings and recording_settings_problems walk the text the
 * same way: line by line, dropping one trailing CR, with key and value trimmed around the first
 * '='. The first keeps what it can use; the second reports each line it would not accept.
 * read_recording_settings runs both over the text base::read_settings_text returns, after that
 * reader's own problems. When the reader yields no text, the defaults stand.
 */
#include "recorder/settings.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/settings_text.h"
#include "base/utf8.h"

namespace quonvel::recorder {
namespace {

// Out-of-range counts are pulled into 1..kMaxKeepCount, so 0 becomes 1 and 5000 becomes 999.
std::uint32_t clamp_keep_count(std::uint32_t n) {
  return std::clamp<std::uint32_t>(n, 1, kMaxKeepCount);
}

// An unsigned 32-bit decimal with an optional '+'; anything else (a sign, letters, overflow)
// does not parse.
bool parse_u32(std::string_view s, std::uint32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // The digit check rejects an empty value and a second sign such as "+-3". from_chars reports
  // 4294967296 as out of range, and the end check rejects trailing text such as "12a".
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

}  // namespace

std::filesystem::path recording_settings_path() { return base::config_dir() / "recording.cfg"; }

RecordingSettings parse_recording_settings(std::string_view text) {
  RecordingSettings s;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline. A trailing newline ends the loop without adding an empty
    // line.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = base::trim_white_space(line.substr(0, eq));
    // Only the first '=' splits, so "dir=/x=y=z" gives the folder "/x=y=z".
    const std::string_view value = base::trim_white_space(line.substr(eq + 1));
    if (key == "enabled") {
      // Any value other than "1", including "true", turns the flag off. A later line with the same
      // key overrides an earlier one.
      s.enabled = value == "1";
    } else if (key == "dir") {
      s.dir = std::string(value);
    } else if (key == "keep") {
      s.keep = value == "1";
    } else if (key == "keep_count") {
      std::uint32_t n = 0;
      // An unparsable value leaves the previous count, so "keep_count=3" followed by
      // "keep_count=x" keeps 3.
      if (parse_u32(value, n)) s.keep_count = clamp_keep_count(n);
    }
  }
  return s;
}

std::string format_recording_settings(const RecordingSettings& settings) {
  // A line break inside the folder text would start a line of its own and could set another
  // key; the file format cannot carry one, so it is left out.
  std::string dir(base::trim_white_space(settings.dir));
  std::erase_if(dir, [](char c) { return c == '\n' || c == '\r'; });
  // keep_count is clamped on the way out too, so 0 is written as 1.
  return fmt::format("enabled={}\ndir={}\nkeep={}\nkeep_count={}\n", settings.enabled ? 1 : 0, dir,
                     settings.keep ? 1 : 0, clamp_keep_count(settings.keep_count));
}

RecordingSettings load_recording_settings() { return read_recording_settings().settings; }

std::vector<std::string> recording_settings_problems(std::string_view text) {
  std::vector<std::string> problems;
  // Whitespace-only text gives this single problem and skips all the line checks.
  if (base::trim_white_space(text).empty()) {
    problems.emplace_back("내용이 비어 있습니다");
    return problems;
  }
  bool has_enabled = false;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Blank lines are counted too, so the reported numbers match the file's own lines.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::trim_white_space(line).empty()) continue;
    const std::size_t eq = line.find('=');
    const std::string_view key =
        base::trim_white_space(eq == std::string_view::npos ? line : line.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos
                                       ? std::string_view{}
                                       : base::trim_white_space(line.substr(eq + 1));
    const auto refuse = [&] {
      problems.push_back(fmt::format("{}번째 줄을 알아볼 수 없습니다", number));
    };
    if (eq == std::string_view::npos) {
      refuse();
    } else if (key == "enabled" || key == "keep") {
      if (key == "enabled") has_enabled = true;
      if (value != "0" && value != "1") refuse();
    } else if (key == "keep_count") {
      std::uint32_t n = 0;
      // Only the form is checked here. A count like 5000 passes, since parsing clamps it.
      if (!parse_u32(value, n)) refuse();
    } else if (key != "dir") {
      refuse();
    }
  }
  // This is added after the line problems, so it always comes last.
  if (!has_enabled) problems.emplace_back("enabled 줄이 없습니다");
  return problems;
}

RecordingSettingsRead read_recording_settings() {
  RecordingSettingsRead out;
  base::SettingsText read = base::read_settings_text(recording_settings_path());
  out.problems = std::move(read.problems);
  // With no text, the settings stay at their defaults and only the reader's own problems are
  // returned.
  if (!read.text) return out;
  out.settings = parse_recording_settings(*read.text);
  auto more = recording_settings_problems(*read.text);
  out.problems.insert(out.problems.end(), more.begin(), more.end());
  return out;
}

RecordingStoreConfig recording_store_config_from_settings(const RecordingSettings& settings) {
  RecordingStoreConfig config;
  config.folder = std::filesystem::path(std::string(base::trim_white_space(settings.dir)));
  config.keep = settings.keep;
  // 0 becomes 1, so the recorder always keeps at least one recording. No upper bound is applied
  // here.
  config.keep_count = settings.keep_count == 0 ? 1 : settings.keep_count;
  return config;
}

}  // namespace quonvel::recorder
