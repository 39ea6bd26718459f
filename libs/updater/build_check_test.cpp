#include "updater/build_check.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "updater/testing/test_tools.h"
#include "updater/update_check.h"

namespace quonvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

const std::string kRunningBuild = "the running build\n";
constexpr StampRange kCheckStamps{1'700'000'000, 1'800'000'000};

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each build is correctly listed and downloaded; only whether it runs here differs. A refused
// one never takes the running file's place and leaves no file of its own.
TEST(BuildCheck, BuildsThatDoNotRunAreRefusedBeforeTheSwap) {
  struct Case {
    const char* what;
    std::string build;
    std::string failure;  // after "<path>.new 시험 실행 실패: "
  };
  const Case cases[] = {
      {"not a program (text)", "not a program\n", "Exec format error"},
      {"exits at once, says nothing", "#!/bin/sh\nexit 0\n", "빌드 시각을 알리지 않음"},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", "신호 11로 끝남"},
      {"fails", "#!/bin/sh\necho 1750000000\nexit 3\n", "종료 코드 3"},
      {"answers without a line end", "#!/bin/sh\nprintf 1750000000\n", "빌드 시각을 알리지 않음"},
      {"answers something else", "#!/bin/sh\necho 17500000x0\n", "빌드 시각을 알리지 않음"},
      {"older than the running build", "#!/bin/sh\necho 1699999999\n",
       "빌드 시각 1699999999이 목록과 맞지 않음(1700000000~1800000000)"},
      {"made after the list", "#!/bin/sh\necho 1800000001\n",
       "빌드 시각 1800000001이 목록과 맞지 않음(1700000000~1800000000)"},
      {"the flag ignored, the program runs on",
       "#!/bin/sh\n[ \"$1\" = --build-stamp ] || exit 9\n"
       "echo 1750000000; echo more\n",
       "빌드 시각을 알리지 않음"},
  };
  TempDir dir;
  const fs::path exe = dir.path() / "quonvel-viewer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(exe, kRunningBuild);
    ::chmod(exe.c_str(), 0755);
    auto replaced = replace_executable(exe, c.build, kCheckStamps);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(),
              (dir.path() / "quonvel-viewer.new").string() + " 시험 실행 실패: " + c.failure);
    EXPECT_EQ(read_bytes(exe), kRunningBuild);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"quonvel-viewer"});
  }
  // The same path with a build that answers within the range goes through.
  auto replaced = replace_executable(exe, "#!/bin/sh\necho 1800000000\n", kCheckStamps);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*replaced, dir.path() / "quonvel-viewer.old");
  EXPECT_EQ(entries_of(dir.path()),
            (std::vector<std::string>{"quonvel-viewer", "quonvel-viewer.old"}));
}

// A build that never ends, or floods its output, is stopped and refused; the check does not wait
// for it longer than its time limit.
TEST(BuildCheck, HangingOrFloodingBuildsAreStopped) {
  TempDir dir;
  const fs::path file = dir.path() / "candidate";
  struct Case {
    const char* what;
    std::string build;
    std::string failure;
  };
  const Case cases[] = {
      {"never ends", "#!/bin/sh\nexec sleep 60\n", "1초 안에 끝나지 않음"},
      {"floods its output", "#!/bin/sh\nexec yes 1750000000\n", "빌드 시각 대신 다른 출력"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file, c.build);
    ::chmod(file.c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    auto checked = check_new_build(file, kCheckStamps, 1s);
    // Wide: a loaded machine may be slow to start the shell, never 60 s slow.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), file.string() + " 시험 실행 실패: " + c.failure);
  }
}

// The disk fills while the new file is written: the part written goes with the failure, so
// the disk is not left full and nothing beside the program remains.
TEST(BuildCheck, AFullDiskLeavesNoPartOfTheNewFile) {
  TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  }
  const fs::path exe = dir.path() / "quonvel-viewer";
  write_bytes(exe, kRunningBuild);
  ::chmod(exe.c_str(), 0755);
  std::string big = "#!/bin/sh\necho 1750000000\n#" + std::string(512 * 1024, 'x') + "\n";
  auto replaced = replace_executable(exe, big, kCheckStamps);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            (dir.path() / "quonvel-viewer.new").string() + " 저장 실패: No space left on device");
  EXPECT_EQ(read_bytes(exe), kRunningBuild);
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"quonvel-viewer"});
  ::umount2(dir.path().c_str(), MNT_DETACH);
}

TEST(BuildCheck, TheBackupGoesBackOverTheNewBuild) {
  TempDir dir;
  const fs::path exe = dir.path() / "quonvel-viewer";
  write_bytes(exe, kRunningBuild);
  ::chmod(exe.c_str(), 0755);
  auto backup = replace_executable(exe, "#!/bin/sh\necho 1750000000\n", kCheckStamps);
  ASSERT_TRUE(backup) << backup.error();
  ASSERT_TRUE(restore_backup(exe, *backup));
  EXPECT_EQ(read_bytes(exe), kRunningBuild);
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"quonvel-viewer"});
  auto again = restore_backup(exe, *backup);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "quonvel-viewer 되돌리기 실패: No such file or directory");
}

TEST(BuildCheck, TheFlagAlone) {
  EXPECT_TRUE(build_stamp_asked({"quonvel-viewer", "--build-stamp"}));
  EXPECT_FALSE(build_stamp_asked({"quonvel-viewer", "--build-stamp", "x"}));
  EXPECT_FALSE(build_stamp_asked({"quonvel-viewer", "x", "--build-stamp"}));
  EXPECT_FALSE(build_stamp_asked({"quonvel-viewer"}));
}

}  // namespace
}  // namespace quonvel::updater
