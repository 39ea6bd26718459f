// Keys that close a dialog of the session screen, in the real program against a customer's PC
// played by the service: each key's release goes where its press went (the dialog), so the PC
// is sent no release of a key it never had down, and the GUI is left with no key held: the chat
// box and the file manager's name field take what is typed right after as text.

#include <regex>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// The key events the customer's PC logged in `log_part`: "KeyUp 0x1b".
std::vector<std::string> customer_keys(const std::string& log_part) {
  static const std::regex kKey(R"(agent pc-\S+: input (Key(?:Down|Up)) vk=(0x[0-9a-f]+))");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(log_part.begin(), log_part.end(), kKey);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return out;
}

// A support session with a customer's PC: the session that has the chat.
class KeyRelease : public ViewerE2e {
 protected:
  KeyRelease() { testnet_args_ = {"--support-agent", "pc", "--support-delay-ms", "500"}; }
};

TEST_F(KeyRelease, AKeyThatClosesADialogIsReleasedThereAndTheFieldsTakeTheTextAfterIt) {
  start_viewer();
  sign_in(1);
  if (HasFatalFailure()) return;
  ASSERT_GT(connect_support(1).w, 0);
  ASSERT_TRUE(open_chat());

  struct Case {
    const char* what;
    std::vector<std::string> keys;  // typed with the dialog open, the last one closing it
  };
  const Case cases[] = {
      {"연결 종료 closed with Escape", {"Escape"}},
      {"연결 종료 closed with Tab and Return on 취소", {"Tab", "Return"}},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++row;
    LogCursor log = log_mark();
    ASSERT_TRUE(click_then_wait("qv_end", "##qv_end_ok"));
    // The last key is held as a hand holds it: the dialog closes while it is down.
    for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) key(c.keys[i]);
    run({"xdotool", "keydown", c.keys.back()});
    const bool closed = viewer_->wait_control_gone("##qv_end_ok", 30s);
    run({"xdotool", "keyup", c.keys.back()});
    ASSERT_TRUE(closed) << "the dialog stayed";

    // The chat box: the line reaches the customer as a chat message, not as keys.
    ASSERT_TRUE(focus_field("채팅 입력"));
    const std::string line = "chat " + std::to_string(row);
    type(line);
    key("Return");
    EXPECT_TRUE(log.wait_for("chat line from the viewer: " + line, 30s)) << log.text();
    EXPECT_EQ(customer_keys(log.text()), std::vector<std::string>{}) << log.text();

    // The file manager's new-folder name takes what is typed (a slow machine takes a pass or
    // more for each key).
    ASSERT_TRUE(click_then_wait("파일 전송", "fm_mkdir [내 PC]"));
    ASSERT_TRUE(click_control("fm_mkdir [내 PC]"));
    ASSERT_TRUE(viewer_->wait_focus("이름", 30s))
        << "the keyboard is with '" << viewer_->focused() << "'";
    const std::string name = "folder " + std::to_string(row);
    type(name);
    // Return after the name: the keys are taken in their order, so the name is whole.
    key("Return");
    const fs::path made = root_ / "viewer" / name;
    EXPECT_TRUE(eventually([&] { return fs::is_directory(made); }, 60s)) << made;
    ASSERT_TRUE(click_control("닫기 [파일 전송]", 5s));
    ASSERT_TRUE(viewer_->wait_control_gone("fm_mkdir [내 PC]", 30s));
    // The file manager's closing releases every modifier at the PC (the last is 0x12): the next
    // row's log begins after it.
    EXPECT_TRUE(log.wait_for("input KeyUp vk=0x12", 30s)) << log.text();
  }
}

}  // namespace
}  // namespace quonvel::e2e
