/*
 * Tests the UTF-8 helpers and the folder and file functions: validation and repair of bad bytes,
 * trimming by Unicode white space, prefixes that end on a character boundary, then folders
 * resolved from XDG variables under a scratch root, the modes of folders and files, atomic
 * replacement, and errors that name the target file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/paths.h"
#include "base/utf8.h"

namespace quonvel::base {
namespace {

namespace fs = std::filesystem;

TEST(Utf8, Validation) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xEA\xB0\x80 \xE2\x9A\xA0 \xF0\x9F\x98\x80", true},  // 가 ⚠ 😀
      {"\xC0\xAF", false},                                   // overlong '/'
      {"\xED\xA0\x80", false},                               // surrogate
      {"\xF4\x90\x80\x80", false},                           // past U+10FFFF
      {"\xE2\x9A", false},                                   // cut short
      {"\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    // Each case, valid or not, must come out of to_valid_utf8 as valid text.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text)));
  }
  // The stray byte becomes U+FFFD, while the characters around it stay.
  EXPECT_EQ(to_valid_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  // U+3000 ideographic space and U+00A0 no-break space, as Korean input produces them.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\xA0\xEA\xB0\x80\xE3\x80\x80"), "\xEA\xB0\x80");
  // Text made only of white space trims to nothing.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 \xC2\xA0"), "");
  // U+200B zero width space is not White_Space and stays.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  std::string s = "a\xEA\xB0\x80\xEA\xB0\x80";  // a가가
  // Three bytes cannot hold "a" and a whole three-byte character, so the prefix stops after "a".
  EXPECT_EQ(utf8_prefix(s, 3), "a");
  EXPECT_EQ(utf8_prefix(s, 4), "a\xEA\xB0\x80");
  EXPECT_EQ(utf8_prefix(s, 100), s);
}

TEST(Paths, FoldersFollowXdgAndArePrivate) {
  // The process id in the name keeps parallel runs out of each other's root.
  fs::path root = fs::temp_directory_path() / ("quonvel_paths_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  EXPECT_EQ(config_dir(), root / "cfg" / "quonvel");
  EXPECT_EQ(state_dir(), root / "state" / "quonvel");
  // With no runtime folder set, the temporary folder falls back to the cache folder.
  EXPECT_EQ(private_temp_dir(), root / "cache" / "quonvel");
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  // Set now, it takes effect on the next call, since the environment is read on every call.
  EXPECT_EQ(private_temp_dir(), root / "run" / "quonvel");
  EXPECT_EQ(cache_dir(), root / "cache" / "quonvel");
  for (const auto& d : {config_dir(), state_dir(), private_temp_dir(), cache_dir()}) {
    // Each folder is made 0700 even though the scratch root was made with the default mode.
    EXPECT_EQ(fs::status(d).permissions() & fs::perms::all, fs::perms::owner_all) << d;
  }

  fs::path file = config_dir() / "viewer.cfg";
  ASSERT_TRUE(replace_file_atomically(file, "one\n"));
  // The second call replaces a file that already exists.
  ASSERT_TRUE(replace_file_atomically(file, "two\n"));
  EXPECT_EQ(*read_file(file), "two\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(write_private_file(file, "x", WriteMode::CreateNew));  // exists: O_EXCL refuses
  // A file that cannot be replaced is named in the error, not its temporary file.
  const fs::path nowhere = config_dir() / "missing" / "recording.cfg";
  const auto refused = replace_file_atomically(nowhere, "x\n");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(nowhere.string() + ": ")) << refused.error();
  EXPECT_EQ(refused.error().find(".tmp"), std::string::npos) << refused.error();
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(root);
}

}  // namespace
}  // namespace quonvel::base
