// The settings files over real files in a private configuration folder.

#include "viewer/app/settings_files.h"

#include <stdlib.h>

#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/testing/temp_dir.h"

namespace quonvel::viewer::app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, and SetUp points XDG_CONFIG_HOME at it before any
// settings path is asked for. TearDown unsets the variable so later tests do not inherit it.
class SettingsFiles : public ::testing::Test {
 protected:
  // The overwrite flag of 1 replaces any XDG_CONFIG_HOME that came from the real environment.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Creates the parent folder first, because a fresh temporary directory has no configuration
  // folder yet. A failing ASSERT inside this void helper returns only from the helper, not from
  // the test.
  void write(const fs::path& file, std::string_view text) {
    ASSERT_TRUE(base::ensure_private_dir(file.parent_path()));
    ASSERT_TRUE(base::write_private_file(file, text));
  }
  // A file that cannot be read becomes "<missing>", so it can never match an expected text, not
  // even an empty one.
  std::string read(const fs::path& file) { return base::read_file(file).value_or("<missing>"); }

  base::testing::TempDir dir_;
};

// Each case runs the same steps on one file: remove it, optionally write `before`, check the
// start-up read and the token read, rewrite after the login, then compare the whole file. For
// example, "remember off with a token" starts from "mid:m1", which has no header, so start-up
// reads {"", false}; the typed " user " and token " T9 " are trimmed, giving
// "0\n\nmid:m1\ntok:user:T9".
TEST_F(SettingsFiles, ViewerCfgReadAndRewriteTable) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* typed_id;
    bool remember;
    std::optional<std::string> token;
    RememberedLogin read;   // at start-up
    const char* token_of;   // read_trusted_device_token(token_of) before the login
    const char* token_was;  // its result
    const char* after;      // the file after the login
  };
  // In "the colon counts", "tok:ab:X" survives a login as "a" because the match includes the colon
  // after the identifier. In the control-character case, the token would add lines of its own, so
  // the old token line is kept unchanged.
  const Case cases[] = {
      {"token replaced and placed last",
       "1\nuser\nmid:m1\ntok:user:T1",
       "user",
       true,
       "T2",
       {"user", true},
       "user",
       "T1",
       "1\nuser\nmid:m1\ntok:user:T2"},
      {"spaces around the flag and identifier",
       " 1 \n  user  \r\n",
       "user",
       true,
       std::nullopt,
       {"user", true},
       "user",
       "",
       "1\nuser"},
      {"flag 0 leaves the identifier out",
       "0\nuser\n",
       "user",
       true,
       std::nullopt,
       {"", false},
       "user",
       "",
       "1\nuser"},
      {"remember off keeps mid on line 3",
       "1\nuser\nmid:m1\n",
       "user",
       false,
       std::nullopt,
       {"user", true},
       "user",
       "",
       "0\n\nmid:m1"},
      {"remember off with a token",
       "mid:m1",
       " user ",
       false,
       " T9 ",
       {"", false},
       "user",
       "",
       "0\n\nmid:m1\ntok:user:T9"},
      {"another account's token survives; the colon counts",
       "1\na\ntok:ab:X\ntok:a:OLD",
       "a",
       true,
       "NEW",
       {"a", true},
       "a",
       "OLD",
       "1\na\ntok:ab:X\ntok:a:NEW"},
      {"no file", nullptr, "user", true, "T", {"", false}, "user", "", "1\nuser\ntok:user:T"},
      {"not UTF-8 counts as missing",
       "1\nus\xff\ntok:user:T1",
       "user",
       true,
       std::nullopt,
       {"", false},
       "user",
       "",
       "1\nuser"},
      {"an empty token still writes its line",
       "1\nuser",
       "user",
       true,
       "",
       {"user", true},
       "user",
       "",
       "1\nuser\ntok:user:"},
      {"stray lines after the header go",
       "1\nuser\nextra\nmid:m\nmore",
       "user",
       true,
       "T",
       {"user", true},
       "user",
       "",
       "1\nuser\nmid:m\ntok:user:T"},
      {"a token with a control character is never written; the old one stays",
       "1\nuser\nmid:m1\ntok:user:T1",
       "user",
       true,
       "T2\nmid:evil\ntok:user:X\x01",
       {"user", true},
       "user",
       "T1",
       "1\nuser\nmid:m1\ntok:user:T1"},
  };
  // All cases share viewer_cfg_path(), so each iteration starts by removing the file. The
  // error_code overload keeps the removal of an absent file from throwing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(viewer_cfg_path(), ec);
    if (c.before) write(viewer_cfg_path(), c.before);
    RememberedLogin read_back = read_remembered_login();
    EXPECT_EQ(read_back.login_id, c.read.login_id);
    EXPECT_EQ(read_back.remember_id, c.read.remember_id);
    // The token is read before the rewrite, so it shows what the start-up file held, not the new
    // token.
    EXPECT_EQ(read_trusted_device_token(c.token_of), c.token_was);
    rewrite_viewer_cfg_after_login(c.typed_id, c.remember, c.token);
    EXPECT_EQ(read(viewer_cfg_path()), c.after);
  }
}

// After one rewrite of each file, both files must be mode 0600 and the folder 0700. Masking with
// perms::all leaves the set-id and sticky bits out of the comparison.
TEST_F(SettingsFiles, RewrittenFilesArePrivate) {
  rewrite_viewer_cfg_after_login("user", true, "T");
  ASSERT_TRUE(write_view_mode(ViewMode::Original));
  for (const fs::path& file : {viewer_cfg_path(), display_cfg_path()}) {
    auto perms = fs::status(file).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  auto dir_perms = fs::status(viewer_cfg_path().parent_path()).permissions();
  EXPECT_EQ(dir_perms & fs::perms::all, fs::perms::owner_all);
}

// The first "view_mode" line decides, and the value is matched case-sensitively after trimming
// around the key and the value. A line without '=' is ignored, and anything else falls back to
// Fit. The writes at the end check the exact text, including the final line feed.
TEST_F(SettingsFiles, DisplayCfgTable) {
  struct Case {
    const char* text;  // nullptr: no file
    ViewMode mode;
  } cases[] = {
      {nullptr, ViewMode::Fit},
      {"view_mode=original\n", ViewMode::Original},
      {"  view_mode  =   original  \r\n", ViewMode::Original},
      {"view_mode=ORIGINAL\n", ViewMode::Fit},
      {"view_mode=fit\nview_mode=original\n", ViewMode::Fit},
      {"junk\nother=1\nview_mode=original", ViewMode::Original},
      {"view_mode original\n", ViewMode::Fit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    std::error_code ec;
    fs::remove(display_cfg_path(), ec);
    if (c.text) write(display_cfg_path(), c.text);
    EXPECT_EQ(read_view_mode(), c.mode);
  }
  ASSERT_TRUE(write_view_mode(ViewMode::Original));
  EXPECT_EQ(read(display_cfg_path()), "view_mode=original\n");
  ASSERT_TRUE(write_view_mode(ViewMode::Fit));
  EXPECT_EQ(read(display_cfg_path()), "view_mode=fit\n");
}

// A missing file and a file of nothing but white space, U+3000 included, both give none; otherwise
// the surrounding space is trimmed.
TEST_F(SettingsFiles, DeviceIdFile) {
  fs::path file = dir_.path() / "device_id.txt";
  EXPECT_EQ(read_device_id(file), std::nullopt);
  write(file, " \t\n\u3000");
  EXPECT_EQ(read_device_id(file), std::nullopt);
  write(file, "  PC-7788 \n");
  EXPECT_EQ(read_device_id(file), "PC-7788");
}

// The pattern only bounds the digit counts; the exact values are checked at the end with fixed
// inputs.
TEST_F(SettingsFiles, MachineIdentifier) {
  const std::regex form("vwr[0-9a-f]{16,}[0-9a-f]{8,}");
  auto now = std::chrono::system_clock::now();
  fs::path no_device = dir_.path() / "absent.txt";

  // A file of two lines without a final line feed gains one and the "mid:" line, once.
  write(viewer_cfg_path(), "1\nuser");
  std::string first = machine_id(now, no_device);
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_EQ(read(viewer_cfg_path()), "1\nuser\nmid:" + first);
  // A call five seconds later returns the same identifier, because it is read back from the
  // appended "mid:" line, and the file is not changed again.
  EXPECT_EQ(machine_id(now + std::chrono::seconds(5), no_device), first);
  EXPECT_EQ(read(viewer_cfg_path()), "1\nuser\nmid:" + first);

  // A blank "mid:" line does not count; the device identity wins over everything.
  write(viewer_cfg_path(), "mid:   \n");
  std::string second = machine_id(now, no_device);
  EXPECT_TRUE(std::regex_match(second, form));
  // The blank "mid:" line stays in place, and the new one is appended after it.
  EXPECT_EQ(read(viewer_cfg_path()), "mid:   \nmid:" + second);
  fs::path device = dir_.path() / "device_id.txt";
  write(device, "PC-1\n");
  EXPECT_EQ(machine_id(now, device), "PC-1");

  // The value: nanoseconds XOR pid << 40, then the pid; a clock before the epoch counts as 0.
  auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(0x1234));
  // 0x1234 XOR (0x2a << 40) is 0x2a0000001234, padded to "00002a0000001234", followed by the pid
  // as "0000002a".
  EXPECT_EQ(make_machine_identifier(at, 0x2a), "vwr00002a00000012340000002a");
  auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  // Minus five seconds clamps to 0, so the first part is 1 << 40, which is "0000010000000000",
  // followed by "00000001".
  EXPECT_EQ(make_machine_identifier(before, 1), "vwr000001000000000000000001");
  auto late = std::chrono::system_clock::time_point(std::chrono::nanoseconds(INT64_MAX));
  EXPECT_EQ(make_machine_identifier(late, 0), "vwr7fffffffffffffff00000000");
}

// A worker thread reads the token 1000 times while the main thread rewrites the file 1000 times
// with alternating tokens. Any other result, such as the empty string from a half-written or
// missing file, sets the flag. The flag is atomic because the worker writes it and the main thread
// reads it after join.
TEST_F(SettingsFiles, TokenReaderNeverSeesAPartialFile) {
  rewrite_viewer_cfg_after_login("user", true, "tokA");
  std::atomic<bool> bad{false};
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i) {
      std::string token = read_trusted_device_token("user");
      if (token != "tokA" && token != "tokB") bad = true;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    rewrite_viewer_cfg_after_login("user", true, i % 2 ? "tokA" : "tokB");
  }
  reader.join();
  EXPECT_FALSE(bad);
}

// The first built-in host, upper-cased and padded with spaces, still maps to both built-ins, so
// the match is trimmed and case-insensitive. The second built-in alone also gives both, default
// first. Any other host gives just itself, trimmed.
TEST(GatewayHosts, Table) {
  const auto& builtin = builtin_gateway_hosts();
  ASSERT_EQ(builtin.size(), 2u);
  std::string upper = builtin[0];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string server;
    std::vector<std::string> hosts;
  } cases[] = {
      {"", builtin},
      {" \t", builtin},
      {"  " + upper + "  ", builtin},
      {builtin[1], builtin},
      {" gate.example.test ", {"gate.example.test"}},
      {"127.0.0.1", {"127.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway_hosts(c.server), c.hosts) << c.server;
  // The trim also removes U+3000 and U+00A0, not only ASCII space.
  EXPECT_EQ(trimmed_string("\u3000 id\u00a0"), "id");
}

}  // namespace
}  // namespace quonvel::viewer::app
