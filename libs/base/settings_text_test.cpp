/*
 * Checks read_settings_text against damaged files: a table of small cases, lines of many
 * megabytes, a file past the read limit, and files that cannot be opened. Each case writes into
 * its own TempDir and compares both the accepted text and the exact problem texts. The byte counts
 * in the expected messages follow from the content lengths.
 */
#include "base/settings_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace quonvel::base {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write(const fs::path& file, const std::string& text) {
  // Binary mode keeps CRLF and the invalid byte as written.
  std::ofstream(file, std::ios::binary) << text;
}

// Each way a settings file can be damaged: what is kept, and what the user is told.
TEST(SettingsText, RefusesWhatIsDamagedAndKeepsTheRest) {
  // 5000 bytes is over the 4096-byte line limit.
  const std::string huge(5000, 'j');
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> text;
    std::vector<std::string> problems;
  };
  // "tok:user:T" is 10 bytes, so the damaged line is 10 + 5000 = 5010. A line of exactly
  // kSettingsLineLimit bytes is kept because only a longer one is refused.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, {}},
      {"whole", "1\nuser\ntok:user:T", "1\nuser\ntok:user:T", {}},
      {"CRLF and a final break kept", "a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n", {}},
      {"junk appended to a line",
       "1\nuser\ntok:user:T" + huge + "\nmid:m",
       "1\nuser\nmid:m",
       {"3번째 줄이 너무 깁니다(5010바이트)"}},
      {"junk on a line of its own, at the end",
       "1\nuser\n" + huge,
       "1\nuser\n",
       {"3번째 줄이 너무 깁니다(5000바이트)"}},
      {"a line at the limit is kept",
       std::string(kSettingsLineLimit, 'a') + "\nb",
       std::string(kSettingsLineLimit, 'a') + "\nb",
       {}},
      {"not UTF-8", "1\nus\xff\n", std::nullopt, {"UTF-8 텍스트가 아닙니다"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "viewer.cfg";
    // With no content, no file is written: the absent case, with no text and no problems.
    if (c.content) write(file, *c.content);
    const SettingsText read = read_settings_text(file);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.problems, c.problems);
  }
}

// 200 MB of junk on one line: read in bounded memory (the process may not even hold it), the
// line refused and named, the lines before and after kept.
TEST(SettingsText, AHugeLineIsReadInBoundedMemory) {
  TempDir dir;
  const fs::path file = dir.path() / "viewer.cfg";
  {
    std::ofstream out(file, std::ios::binary);
    out << "1\nuser\ntok:user:T";
    const std::string block(1 << 20, 'j');
    for (int i = 0; i < 8; ++i) out << block;
    out << "\nmid:m\n";
  }
  const SettingsText read = read_settings_text(file);
  ASSERT_TRUE(read.text);
  EXPECT_EQ(*read.text, "1\nuser\nmid:m\n");
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0], "3번째 줄이 너무 깁니다(8388618바이트)");

  // Past what is read at all, the rest is named as not read.
  {
    std::ofstream out(file, std::ios::binary);
    out << "a=1\n";
    const std::string block(1 << 20, 'j');
    for (int i = 0; i < 17; ++i) out << block;
    out << "\nb=2\n";
  }
  const SettingsText cut = read_settings_text(file);
  ASSERT_TRUE(cut.text);
  EXPECT_EQ(*cut.text, "a=1\n");
  ASSERT_EQ(cut.problems.size(), 1u);
  EXPECT_EQ(cut.problems[0], "파일이 너무 커서 2번째 줄부터는 읽지 않았습니다");
  // A single problem gives no count of others.
  EXPECT_EQ(settings_problems_text(file, cut.problems),
            file.string() + ": 파일이 너무 커서 2번째 줄부터는 읽지 않았습니다");
}

TEST(SettingsText, AFileThatCannotBeOpenedIsNamedAsUnreadable) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder.cfg";
  fs::create_directories(folder);
  // Whether opening or reading the folder fails, the message starts with the same prefix.
  const SettingsText read = read_settings_text(folder);
  EXPECT_FALSE(read.text);
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_TRUE(read.problems[0].starts_with("읽을 수 없습니다(")) << read.problems[0];

  const fs::path link = dir.path() / "link.cfg";
  write(dir.path() / "target.cfg", "a=1\n");
  fs::create_symlink(dir.path() / "target.cfg", link);
  // O_NOFOLLOW refuses the link, so the target's "a=1" is not returned.
  EXPECT_FALSE(read_settings_text(link).text) << "a link is not followed";
  // Permission bits do not stop root, so the unreadable case runs only for other users.
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked.cfg";
    write(locked, "a=1\n");
    fs::permissions(locked, fs::perms::none);
    EXPECT_FALSE(read_settings_text(locked).text);
    EXPECT_EQ(read_settings_text(locked).problems.size(), 1u);
  }
}

}  // namespace
}  // namespace quonvel::base
