// The real program's road: sign-in, a session with picture and input, its ends.

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// Sign-in with the e-mail code, the PC row, the session's picture and input, the customer's
// end back to the sign-in card, a second session ended through the end dialog, and nothing
// written outside the homes.
TEST_F(ViewerE2e, SignInSessionInputEndsByCustomerAndByOperator) {
  start_viewer();
  sign_in(1);
  Rect video = connect_first_pc(1);
  ASSERT_GT(video.w, 0);

  // The picture moves: two screenshots half a second apart differ and show the pattern.
  std::this_thread::sleep_for(1s);
  std::string first = screenshot(window_, video);
  std::this_thread::sleep_for(500ms);
  std::string second = screenshot(window_, video);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_GT(colour_count(second), 8u);

  // Pointer and key reach the agent.
  Rect centre{video.cx(), video.cy(), 0, 0};
  run({"xdotool", "mousemove", "--window", window_, std::to_string(centre.x),
       std::to_string(centre.y)});
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "click", "1"});
  key("a");
  // A move to about the middle of the picture (earlier moves may lie elsewhere).
  EXPECT_TRUE(
      testnet_->wait_for(R"(input MouseMove x=0\.(4[5-9]|5[0-4])\d* y=0\.(4[5-9]|5[0-4])\d*)", 20s))
      << testnet_->log();
  EXPECT_TRUE(testnet_->wait_for(R"(input MouseDown button=0)", 20s));
  EXPECT_TRUE(testnet_->wait_for(R"(input MouseUp button=0)", 20s));
  EXPECT_TRUE(testnet_->wait_for(R"(input KeyDown vk=0x41)", 20s)) << testnet_->log();
  EXPECT_TRUE(testnet_->wait_for(R"(input KeyUp vk=0x41)", 20s));

  // The customer ends the session: the login card with its message.
  ASSERT_TRUE(testnet_->send_line("end PC-0001"));
  EXPECT_TRUE(testnet_->wait_for(R"(agent PC-0001: session end \(command\))", 20s));
  auto until = Clock::now() + 30s;
  std::string connect_log;
  while (Clock::now() < until) {
    connect_log = read_file(viewer_->runtime_file("quonvel_viewer_connect.txt"));
    if (connect_log == "정상 종료: 고객이 원격을 종료(SessionEnd)") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(connect_log, "정상 종료: 고객이 원격을 종료(SessionEnd)");
  EXPECT_TRUE(viewer_->wait_control("아이디", 30s));

  // A second session, ended by the operator through the end dialog: the program exits.
  sign_in(2);
  ASSERT_GT(connect_first_pc(2).w, 0);
  run({"xdotool", "mousemove", "--window", window_, std::to_string(video.cx()), "5"});
  auto end_button = viewer_->wait_control("qv_end", 30s);
  ASSERT_TRUE(end_button);
  click(window_, *end_button);
  auto confirm = viewer_->wait_control("##qv_end_ok", 30s);
  ASSERT_TRUE(confirm);
  click(window_, *confirm);
  EXPECT_TRUE(testnet_->wait_for(R"(agent PC-0001: control SessionEnd)", 30s)) << testnet_->log();
  EXPECT_TRUE(testnet_->wait_for(R"(agent PC-0001: session end \(viewer SessionEnd\))", 30s));
  EXPECT_EQ(viewer_->exit_within(30s), 0);

  // Nothing outside the two homes. Other programs (tests running beside this one) may write to
  // the default places meanwhile, so only what was added there since the start is read, and
  // only lines that this run's own traces hold count.
  const std::set<std::string> markers = run_markers({root_ / "viewer", root_ / "service"});
  EXPECT_FALSE(markers.empty()) << "the homes hold none of the run's traces";
  for (const auto& [path, size] : file_sizes(default_places())) {
    auto was = before_.find(path);
    std::string added = read_file(path);
    if (was != before_.end() && was->second <= added.size()) added.erase(0, was->second);
    for (const std::string& marker : markers) {
      EXPECT_EQ(added.find(marker), std::string::npos) << "written outside the homes: " << path;
    }
    EXPECT_EQ(added.find(root_.string()), std::string::npos)
        << "written outside the homes: " << path;
  }
}

}  // namespace
}  // namespace quonvel::e2e
