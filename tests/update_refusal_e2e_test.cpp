// Builds that are correctly signed and listed but cannot run here. Each is offered by the update
// server and the probe is started twice: every time the download is refused before it takes the
// program's place, the probe goes on as the program, and nothing but the program is left in its
// folder. A build that passed the check yet cannot be started after the swap is put back.

#include <sys/mount.h>

#include <algorithm>

#include "self_update_e2e_fixture.h"

namespace quonvel::updater {
namespace {

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateRefusalE2e : public SelfUpdateE2e {
 protected:
  // Starts the probe twice with `build` on offer; each start must carry on as the old program
  // with the files unchanged. Yields the update log's lines of both starts.
  std::vector<std::string> start_twice(const std::string& what, const std::string& build) {
    // Compared by hash: a failure message with a whole program in it helps nobody.
    const std::string running = sha256_hex(read_bytes(exe_));
    fs::remove_all(runtime_.path() / "quonvel");
    for (const auto& e : fs::directory_iterator(marks_.path())) fs::remove(e.path());
    offer(build);
    for (std::size_t start = 1; start <= 2; ++start) {
      SCOPED_TRACE(fmt::format("start {}", start));
      EXPECT_EQ(run_probe(), 0);
      EXPECT_EQ(marks(start), std::vector<std::string>(start, "a b"));
      EXPECT_EQ(sha256_hex(read_bytes(exe_)), running);
      EXPECT_EQ(folder_entries(exe_.parent_path()), std::vector<std::string>{"quonvel-viewer"});
    }
    // The closing note's table: what is on disk after the case, and the last word of the log.
    auto lines = log_lines();
    std::string last = lines.empty() ? "" : lines.back();
    if (auto at = last.find("] "); at != std::string::npos) last.erase(0, at + 2);
    std::printf("| %s | %s | %s | %zu of 2 starts ran | %s |\n", what.c_str(),
                fmt::format("{}", fmt::join(folder_entries(exe_.parent_path()), ", ")).c_str(),
                sha256_hex(read_bytes(exe_)).c_str(), marks(2).size(), last.c_str());
    std::fflush(stdout);
    return lines;
  }

  std::string refusal(std::string_view why) const {
    return fmt::format("] 시작 전 확인 건너뜀: {}.new 시험 실행 실패: {}", exe_.string(), why);
  }
};

TEST_F(UpdateRefusalE2e, SignedBuildsThatCannotRunAreNeverInstalled) {
  const std::string probe = read_bytes(exe_);
  struct Case {
    const char* what;
    std::string build;
    std::string why;
  };
  const Case cases[] = {
      {"the build cut to its first 1,000,000 bytes", probe.substr(0, 1'000'000), ""},
      {"14 bytes of text", "not a program\n", "Exec format error"},
      {"a program that exits at once", read_bytes("/bin/true"), "빌드 시각을 알리지 않음"},
      {"a program that crashes", "#!/bin/sh\nkill -SEGV $$\n", "신호 11로 끝남"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = start_twice(c.what, c.build);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
      // A cut build fails in the loader; how (a signal, or the kernel's refusal) is the system's.
      if (c.why.empty()) {
        EXPECT_NE(line.find(refusal("")), std::string::npos) << line;
      } else {
        EXPECT_TRUE(line.ends_with(refusal(c.why))) << line;
      }
    }
  }
  EXPECT_EQ(requests(listed_exe_name), 8u);
}

// The build answers the check, then its file loses its execute permission: the start after the
// swap fails, and the program that is running puts itself back at once.
TEST_F(UpdateRefusalE2e, ABuildThatCannotBeStartedAfterTheSwapIsReplacedByTheOldOne) {
  const std::string build =
      "#!/bin/sh\n[ \"$1\" = --build-stamp ] || exit 9\necho 9999999999\nchmod a-x \"$0\"\n";
  auto lines = start_twice("passes the check, cannot be started after the swap", build);
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t start = 0; start < 2; ++start) {
    EXPECT_TRUE(lines[3 * start].ends_with("] 시작 전 업데이트 → 9.9.9, 새 버전으로 다시 실행"))
        << lines[3 * start];
    EXPECT_TRUE(lines[3 * start + 1].ends_with("] 다시 실행 실패: Permission denied"))
        << lines[3 * start + 1];
    EXPECT_TRUE(lines[3 * start + 2].ends_with("] 이전 빌드로 되돌림")) << lines[3 * start + 2];
  }
  struct stat st;
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The program's folder is a small file system that fills while the new build is written.
TEST_F(UpdateRefusalE2e, AFullDiskLeavesNoPartialNewFile) {
  const fs::path small = dir_.path() / "small";
  fs::create_directory(small);
  const std::string probe = read_bytes(exe_);
  const std::string size = fmt::format("size={}", probe.size() + 512 * 1024);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  fs::remove(exe_);
  exe_ = small / "quonvel-viewer";
  write_bytes(exe_, probe);
  ::chmod(exe_.c_str(), 0755);
  auto lines = start_twice("the disk fills while the new build is written",
                           probe + std::string(2 << 20, '\0'));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.ends_with(fmt::format(
        "] 시작 전 확인 건너뜀: {}.new 저장 실패: No space left on device", exe_.string())))
        << line;
  }
}

}  // namespace
}  // namespace quonvel::updater
