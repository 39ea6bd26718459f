/*
 * Tests append_update_log against a fresh temporary folder: each test points XDG_RUNTIME_DIR at it
 * before running and clears it after, so update_log_path resolves beneath it and the file's
 * stamps, escaping and permissions can be read back directly.
 */
#include "updater/update_log.h"

#include <cstdlib>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "updater/testing/test_tools.h"

namespace quonvel::updater {
namespace {

using namespace std::chrono_literals;

class UpdateLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  testing::TempDir dir_;
};

TEST_F(UpdateLogTest, AppendsOneStampedLinePerMessage) {
  // The clock reads 1'800'000'000 s here and 1'800'000'005 s after the 5 s advance, which are the
  // stamps expected below.
  base::testing::FakeClock clock(
      std::chrono::system_clock::time_point(1'799'999'999s));  // the fake clock starts 1 s in
  append_update_log("시작 전 확인 건너뜀: 서명이 맞지 않음", clock);
  clock.advance(5s);
  // A server text cannot add lines of its own or put broken UTF-8 into the file.
  append_update_log("주기 확인 실패: bad\r\n[1] forged \xff", clock);

  const auto path = dir_.path() / "quonvel" / "quonvel_viewer_update.log";
  EXPECT_EQ(update_log_path(), path);
  // CR and LF become \x0d\x0a, so the forged "[1]" stays on the same line; the ill-formed byte
  // becomes the replacement character EF BF BD.
  EXPECT_EQ(testing::read_bytes(path),
            "[1800000000] 시작 전 확인 건너뜀: 서명이 맞지 않음\n"
            "[1800000005] 주기 확인 실패: bad\\x0d\\x0a[1] forged \xef\xbf\xbd\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UpdateLogTest, ClockBeforeTheEpochWritesZeroAndAnUnopenableLogIsIgnored) {
  // -100 s is clamped to 0 by the std::max in append_update_log.
  base::testing::FakeClock early(std::chrono::system_clock::time_point(-100s));
  append_update_log("x", early);
  const auto path = update_log_path();
  EXPECT_EQ(testing::read_bytes(path), "[0] x\n");

  std::filesystem::remove(path);
  // A directory in the log's place makes the open fail; the append must return without error and
  // leave it untouched.
  std::filesystem::create_directory(path);
  append_update_log("y");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace quonvel::updater
