// The start-up self-update end to end. The probe (update_probe.cpp) is copied to a temporary
// folder as quonvel-viewer and started with "a b"; quonvel-testnet's update server offers a
// signed newer build, and the probe trusts the service's CA. The old process installs it, starts
// it with "a b --updated" and exits with 0; the new one deletes the backup, skips its own check
// and records its arguments.

#include "self_update_e2e_fixture.h"

namespace quonvel::updater {
namespace {

TEST_F(SelfUpdateE2e, NewBuildRelaunchedWithUpdated) {
  std::string build = read_bytes(exe_) + std::string("\nappended build bytes\n");
  offer(build);
  EXPECT_EQ(run_probe(), 0);
  EXPECT_EQ(marks(1), (std::vector<std::string>{"a b --updated"}));
  EXPECT_EQ(read_bytes(exe_), build);
  EXPECT_EQ(requests(kEnvelopeName), 1u) << testnet_->log();
  EXPECT_EQ(requests(listed_exe_name), 1u) << testnet_->log();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"quonvel-viewer"}));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] 시작 전 업데이트 → 9.9.9, 새 버전으로 다시 실행")) << lines[0];
}

TEST_F(SelfUpdateE2e, SwitchedOffEvenWhenEmpty) {
  offer(read_bytes(exe_) + std::string("\nappended build bytes\n"));
  std::string before = read_bytes(exe_);
  EXPECT_EQ(run_probe(""), 0);
  EXPECT_EQ(marks(1), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(read_bytes(exe_), before);
  std::this_thread::sleep_for(200ms);  // a request would be logged by now
  EXPECT_EQ(testnet_->log().find("update: "), std::string::npos) << testnet_->log();
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SelfUpdateE2e, ABuildThatCannotStartLeavesTheOldImageRunning) {
  offer("not a program\n");
  EXPECT_EQ(run_probe(), 0);
  EXPECT_EQ(marks(1), (std::vector<std::string>{"a b"}));
  // It is refused before it takes the program's place: the program file stays the running one.
  EXPECT_EQ(sha256_hex(read_bytes(exe_)), sha256_hex(read_bytes(QUONVEL_UPDATE_PROBE)));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] 시작 전 확인 건너뜀: " + exe_.string() +
                                 ".new 시험 실행 실패: Exec format error"))
      << lines[0];
}

}  // namespace
}  // namespace quonvel::updater
