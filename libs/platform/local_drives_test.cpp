#include "platform/local_drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/testing/temp_dir.h"

namespace quonvel::platform {
namespace {
namespace fs = std::filesystem;
using base::testing::TempDir;

TEST(Mountinfo, KeepsDisksAndSharesUnderMountFoldersRootFirst) {
  const char* text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "25 1 259:2 / /home/me/data rw,relatime shared:1 - ext4 /dev/nvme0n1p3 rw\n"
      "26 1 0:24 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "27 1 8:17 / /media/me/USB\\040STICK rw,nosuid master:9 - vfat /dev/sdb1 rw\n"
      "28 1 7:3 / /mnt/snap rw - squashfs /dev/loop3 ro\n"
      "29 1 0:50 / /mnt/box rw - overlay overlay rw\n"
      "30 1 0:51 / /mnt/share rw - cifs //server/share rw\n"
      "31 1 0:52 / /mnt/tmp rw - tmpfs none rw\n"
      "32 1 8:17 / /media/me/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "33 1 8:2 / /srv/disk rw - ext4 /dev/sda2 rw\n"
      "34 1 8:3 / / rw - ext4 /dev/sda3 rw\n"
      "35 1 8:4 / /mnt rw - ext4 /dev/sda4 rw\n"
      "garbage line\n";
  std::vector<MountedDrive> want = {{"/", ""},
                                    {"/home/me/data", "data"},
                                    {"/media/me/USB STICK", "USB STICK"},
                                    {"/mnt/share", "share"}};
  EXPECT_EQ(parse_mountinfo(text), want);
}

TEST(Mountinfo, RealTableStartsWithRoot) {
  auto drives = list_mounted_drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front().root, "/");
  for (std::size_t i = 1; i < drives.size(); ++i) EXPECT_NE(drives[i].root, "/");
}

struct KnownFolderFixture {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path config = dir.path() / "config";
  KnownFolderFixture() {
    fs::create_directories(home);
    fs::create_directories(config);
  }
  EnvGetter env(bool with_config = true) const {
    std::map<std::string, std::string> vars{{"HOME", home.string()}};
    if (with_config) vars["XDG_CONFIG_HOME"] = config.string();
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  void write_dirs(const std::string& text) const {
    std::ofstream(config / "user-dirs.dirs") << text;
  }
};

TEST(KnownFolder, UserDirsFileAndFallbacks) {
  KnownFolderFixture f;
  fs::path elsewhere = f.dir.path() / "사진 모음";
  fs::create_directories(f.home / "바탕 화면");
  fs::create_directories(elsewhere);
  fs::create_directories(f.home / "Music");
  fs::create_directories(f.home / "Downloads");
  f.write_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/바탕 화면\"\n"
      "XDG_PICTURES_DIR=\"" +
      elsewhere.string() +
      "\"\n"
      "# XDG_MUSIC_DIR=\"/nowhere\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/받은 파일\"\n"  // names a missing folder
      "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  auto env = f.env();
  EXPECT_EQ(known_folder_path(0, env), f.home.string());
  EXPECT_EQ(known_folder_path(1, env), (f.home / "바탕 화면").string());
  EXPECT_EQ(known_folder_path(4, env), elsewhere.string());
  EXPECT_EQ(known_folder_path(5, env), (f.home / "Music").string());      // comment ignored
  EXPECT_EQ(known_folder_path(3, env), (f.home / "Downloads").string());  // fallback
  EXPECT_EQ(known_folder_path(6, env), std::nullopt);                     // neither exists
  EXPECT_EQ(known_folder_path(2, env), std::nullopt);
  EXPECT_EQ(known_folder_path(7, env), std::nullopt);
}

TEST(KnownFolder, MissingFileUsesHomeFolders) {
  KnownFolderFixture f;
  fs::create_directories(f.home / "Documents");
  fs::create_directories(f.home / ".config");
  std::ofstream(f.home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  fs::create_directories(f.home / "Docs");
  // Without XDG_CONFIG_HOME the file under ~/.config is read.
  EXPECT_EQ(known_folder_path(2, f.env(false)), (f.home / "Docs").string());
  // With it, the (missing) file there is used and the fallback applies.
  EXPECT_EQ(known_folder_path(2, f.env(true)), (f.home / "Documents").string());
  EnvGetter no_home = [](const char*) { return std::nullopt; };
  EXPECT_EQ(known_folder_path(0, no_home), std::nullopt);
}

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return s;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CopyFile, ProgressReachesTotalAndModeIsKept) {
  TempDir dir;
  auto data = pattern_bytes(3 * 1024 * 1024 + 17);
  std::ofstream(dir.path() / "src", std::ios::binary) << data;
  fs::permissions(dir.path() / "src",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  std::uint64_t last = 0, total_seen = 0;
  auto ec = copy_file_with_progress(dir.path() / "src", dir.path() / "dst",
                                    [&](std::uint64_t done, std::uint64_t total) {
                                      EXPECT_GE(done, last);
                                      last = done;
                                      total_seen = total;
                                      return true;
                                    });
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(last, data.size());
  EXPECT_EQ(total_seen, data.size());
  EXPECT_EQ(read_all(dir.path() / "dst"), data);
  EXPECT_EQ(fs::status(dir.path() / "dst").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

TEST(CopyFile, StoppedOrFailedCopyLeavesOldTargetAndNoTemporary) {
  TempDir dir;
  std::ofstream(dir.path() / "src", std::ios::binary) << pattern_bytes(5 * 1024 * 1024);
  std::ofstream(dir.path() / "dst") << "old";
  auto ec = copy_file_with_progress(dir.path() / "src", dir.path() / "dst",
                                    [](std::uint64_t done, std::uint64_t) { return done == 0; });
  EXPECT_EQ(ec, std::make_error_code(std::errc::operation_canceled));
  EXPECT_EQ(read_all(dir.path() / "dst"), "old");
  // A target that is a folder cannot be replaced: the copy fails after writing everything.
  fs::create_directories(dir.path() / "folder" / "inside");
  EXPECT_TRUE(copy_file_with_progress(dir.path() / "src", dir.path() / "folder"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dst", "folder", "src"}));
  // A FIFO is not a file to copy (and must not block).
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(copy_file_with_progress(dir.path() / "fifo", dir.path() / "f2"),
            std::make_error_code(std::errc::not_supported));
}

TEST(CopyFile, AcrossFileSystemsByteEqual) {
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  auto data = pattern_bytes(2 * 1024 * 1024 + 5);
  std::ofstream(dir.path() / "src", std::ios::binary) << data;
  fs::path dst = fs::path("/dev/shm") / ("qv-copy-test-" + std::to_string(::getpid()));
  ASSERT_FALSE(copy_file_with_progress(dir.path() / "src", dst));
  EXPECT_EQ(read_all(dst), data);
  fs::remove(dst, ec);
}

}  // namespace
}  // namespace quonvel::platform
