// Clicks and keys in the real quonvel-viewer while the keyboard map changes under it. xdotool
// types a character the map lacks by binding it to a spare key code, pressing that key and
// unbinding it again: every such character changes the keyboard map twice, as a layout switcher
// does. The service signs in an account whose identifier is Hangul: the sign-in succeeds only
// when each field holds exactly what was typed into it.

#include <fstream>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// 30 syllables, none of them on the keyboard map of the X server.
constexpr const char* kHangulId = "가나다라마바사아자차카타파하고노도로모보소오조초코토포호구누";
constexpr const char* kPassword = "xyz";
constexpr const char* kPcAlias = "키맵 PC";

class ViewerKeymap : public ViewerE2e {
 protected:
  void SetUp() override {
    accounts_dir_ = make_temp_root("quonvel_keymap_accounts");
    ASSERT_FALSE(accounts_dir_.empty());
    const fs::path accounts = accounts_dir_ / "accounts.json";
    std::ofstream(accounts) << R"({"accounts": [{"login_id": ")" << kHangulId
                            << R"(", "password": ")" << kPassword << R"(", "user_id": 2001,
        "display_name": "키맵 사용자", "seat_count": 1,
        "devices": [{"device_id": "PC-0201", "alias": ")"
                            << kPcAlias << R"(", "online": true, "busy": false}]}]})";
    testnet_args_ = {"--accounts", accounts.string()};
    ViewerE2e::SetUp();
  }
  void TearDown() override {
    ViewerE2e::TearDown();
    if (!accounts_dir_.empty()) fs::remove_all(accounts_dir_);
  }

  void save_shot(const std::string& name) {
    fs::create_directories(root_ / "shots");
    run({"timeout", "20", "import", "-window", window_, (root_ / "shots" / name).string()});
  }

  fs::path accounts_dir_;
};

// The identifier typed in Hangul, the password field clicked the moment the typing ends and the
// password typed: each field holds what was typed into it, and the one click on "원격접속 시작"
// that follows signs in (no key pressed in between to wake the window).
TEST_F(ViewerKeymap, AClickRightAfterHangulTypingMovesTheKeysToTheFieldClicked) {
  start_viewer();
  auto id = viewer_->wait_control("아이디", 60s);
  auto password = viewer_->wait_control("비밀번호", 5s);
  auto button = viewer_->wait_control("원격접속 시작", 5s);
  ASSERT_TRUE(id && password && button) << viewer_->output();
  click(window_, *id);
  // xdotool binds each syllable to a spare key code for about its delay between characters; X
  // turns the press into text only when the program reads it, so a press read after the binding
  // ends is no syllable. A person's layout switch holds for far longer; 200 ms is a brisk typist's
  // pace and leaves the sanitizer build room to read each press on a loaded machine.
  run({"xdotool", "type", "--delay", "200", kHangulId});
  click(window_, *password);
  type(kPassword);
  save_shot("1_typed.png");
  click(window_, *button);
  // The console lists the account's PC once the service accepted the identifier and password.
  EXPECT_TRUE(viewer_->wait_control(kPcAlias, 30s)) << "not signed in\n" << testnet_->log();
  save_shot("2_console.png");
  EXPECT_TRUE(testnet_->wait_for("gateway: sign-in of " + std::string(kHangulId), 5s))
      << testnet_->log();
  EXPECT_EQ(count_lines(testnet_->log(), "gateway: sign-in refused"), 0) << testnet_->log();
}

}  // namespace
}  // namespace quonvel::e2e
