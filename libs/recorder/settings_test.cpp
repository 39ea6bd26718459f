/*
 * Checks the recording settings text format and its file handling. It covers a table of parse
 * cases, a round trip through a configuration folder under a temporary XDG_CONFIG_HOME, the
 * problems reported for damaged files, and the conversion into RecordingStoreConfig. Both file
 * tests set XDG_CONFIG_HOME for the whole process and, at the end, restore its earlier value or
 * unset it.
 */
#include "recorder/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/paths.h"
#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

namespace fs = std::filesystem;

// The fields run folder, count, enabled, keep, so each case can be written as a short brace list.
struct Expected {
  std::string dir;
  std::uint32_t keep_count;
  bool enabled;
  bool keep;
};

void expect_settings(const RecordingSettings& s, const Expected& e, const std::string& what) {
  EXPECT_EQ(s.dir, e.dir) << what;
  EXPECT_EQ(s.keep_count, e.keep_count) << what;
  EXPECT_EQ(s.enabled, e.enabled) << what;
  EXPECT_EQ(s.keep, e.keep) << what;
}

TEST(ParseRecordingSettings, Lines) {
  struct Case {
    const char* text;
    Expected expected;
  };
  // The rows show the parsing rules. Empty text gives the defaults and CRLF endings are accepted.
  // Spaces around key and value are trimmed but kept inside. Only "1" turns a flag on, so
  // "keep=yes" switches keep off. Only the first '=' splits. Counts are clamped to 1..999, "+7" is
  // accepted, and signs, letters and overflow are ignored. The last valid count wins, and lines
  // without a usable key are skipped.
  const Case cases[] = {
      {"", {"", 10, false, true}},
      {"enabled=1\ndir=/srv/rec\nkeep=0\nkeep_count=25\n", {"/srv/rec", 25, true, false}},
      {"enabled=1\r\ndir=/srv/rec\r\nkeep=0\r\nkeep_count=25\r\n", {"/srv/rec", 25, true, false}},
      {"  enabled  =  1  \n  dir =  /a b/c  ", {"/a b/c", 10, true, true}},
      {"enabled=true\nkeep=yes", {"", 10, false, false}},
      {"dir=/x=y=z", {"/x=y=z", 10, false, true}},
      {"keep_count=0", {"", 1, false, true}},
      {"keep_count=5000", {"", 999, false, true}},
      {"keep_count=+7", {"", 7, false, true}},
      {"keep_count=-3", {"", 10, false, true}},
      {"keep_count=abc", {"", 10, false, true}},
      {"keep_count=4294967296", {"", 10, false, true}},
      {"keep_count=3\nkeep_count=x", {"", 3, false, true}},
      {"keep_count=3\nkeep_count=4", {"", 4, false, true}},
      {"dir /no/equals\nunknown=1\n=\n", {"", 10, false, true}},
  };
  for (const Case& c : cases) expect_settings(parse_recording_settings(c.text), c.expected, c.text);
}

TEST(RecordingSettingsFile, LoadsFromTheConfigurationFolder) {
  testing::TempDir home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);

  const fs::path file = recording_settings_path();
  EXPECT_EQ(file, home.path() / "quonvel" / "recording.cfg");
  // With no file yet, the defaults apply.
  expect_settings(load_recording_settings(), {"", 10, false, true}, "no file");

  // The folder is written trimmed and keep_count 0 is raised to 1.
  RecordingSettings s{.dir = "  /home/op/녹화  ", .keep_count = 0, .enabled = true, .keep = false};
  ASSERT_TRUE(base::replace_file_atomically(file, format_recording_settings(s)));
  EXPECT_EQ(*base::read_file(file), "enabled=1\ndir=/home/op/녹화\nkeep=0\nkeep_count=1\n");
  expect_settings(load_recording_settings(), {"/home/op/녹화", 1, true, false}, "round trip");

  // A line break in the folder text must not become a line of its own.
  s.dir = "/tmp/x\nenabled=0";
  s.keep_count = 12;
  ASSERT_TRUE(base::replace_file_atomically(file, format_recording_settings(s)));
  // The line break is removed, so enabled stays 1 and the folder text is joined into
  // "/tmp/xenabled=0".
  expect_settings(load_recording_settings(), {"/tmp/xenabled=0", 12, true, false}, "line break");

  ASSERT_TRUE(base::replace_file_atomically(file, "enabled=1\ndir=/a\xff\n"));
  // A byte that is not valid UTF-8 makes the whole file fall back to the defaults.
  expect_settings(load_recording_settings(), {"", 10, false, true}, "not UTF-8");

  fs::remove(file);
  const fs::path elsewhere = home.path() / "elsewhere.cfg";
  ASSERT_TRUE(base::replace_file_atomically(elsewhere, "enabled=1\n"));
  // A link in place of the file is not followed, so the enabled=1 in its target is not read.
  fs::create_symlink(elsewhere, file);
  expect_settings(load_recording_settings(), {"", 10, false, true}, "a link is not followed");

  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// A recording settings file that cannot be used whole is told, with what of it was refused;
// what could be read is used and the rest keeps its default (recording stays off unless a line
// says "enabled=1").
TEST(RecordingSettingsFile, ADamagedFileIsToldAndWhatCouldBeReadIsUsed) {
  testing::TempDir home;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const fs::path file = recording_settings_path();
  fs::create_directories(file.parent_path());
  struct Case {
    std::string name;
    std::string content;
    Expected used;
    std::vector<std::string> told;
  };
  // In "wrong types" only the dir line is accepted, so enabled goes off, keep goes off because
  // "yes" is not "1", and the count stays 10. The oversized line is 6 + 10000 = 10006 bytes; its
  // dir value is not used, but enabled=1 still applies.
  const std::vector<Case> cases = {
      {"as written", "enabled=1\ndir=/r\nkeep=0\nkeep_count=3\n", {"/r", 3, true, false}, {}},
      {"empty", "", {"", 10, false, true}, {"내용이 비어 있습니다"}},
      {"garbage",
       "\x01\x02garbage\nmore garbage\n",
       {"", 10, false, true},
       {"1번째 줄을 알아볼 수 없습니다", "2번째 줄을 알아볼 수 없습니다", "enabled 줄이 없습니다"}},
      {"wrong types",
       "enabled=true\ndir=/r\nkeep=yes\nkeep_count=many\n",
       {"/r", 10, false, false},
       {"1번째 줄을 알아볼 수 없습니다", "3번째 줄을 알아볼 수 없습니다",
        "4번째 줄을 알아볼 수 없습니다"}},
      {"truncated after the first line",
       "enabled=1\ndi",
       {"", 10, true, true},
       {"2번째 줄을 알아볼 수 없습니다"}},
      {"an oversized line",
       "enabled=1\ndir=/r" + std::string(10000, 'x') + "\nkeep=1\n",
       {"", 10, true, true},
       {"2번째 줄이 너무 깁니다(10006바이트)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::replace_file_atomically(file, c.content));
    const RecordingSettingsRead read = read_recording_settings();
    expect_settings(read.settings, c.used, c.name);
    EXPECT_EQ(read.problems, c.told);
  }
  fs::remove(file);
  // A missing file reports no problems.
  EXPECT_TRUE(read_recording_settings().problems.empty()) << "no file is not damage";
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(RecordingStoreConfig, FromSettings) {
  const auto config = recording_store_config_from_settings(
      {.dir = " \t/srv/rec \u3000", .keep_count = 0, .enabled = true, .keep = false});
  EXPECT_EQ(config.folder, fs::path("/srv/rec"));
  EXPECT_EQ(config.keep_count, 1u);
  EXPECT_FALSE(config.keep);
  // 999 is the upper bound and passes through unchanged.
  EXPECT_EQ(recording_store_config_from_settings({.keep_count = 999}).keep_count, 999u);
}

}  // namespace
}  // namespace quonvel::recorder
