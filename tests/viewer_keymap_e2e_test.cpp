// Clicks and keys in the real quonvel-viewer while the keyboard map changes under it: each
// Hangul syllable is bound to a spare key code just before its key is pressed, and the next one
// takes the code's place, as a layout switch changes the map. The service signs in an account
// whose identifier is Hangul: the sign-in succeeds only when each field holds exactly what was
// typed into it.

#include <fstream>
#include <string_view>
#include <vector>

#include "viewer_driver.h"

// After the driver: Xlib's macros (None, Status, True) would clash with names in its headers.
#include "x_spare_key.h"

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

  void save_shot(const std::string& name) { look("shots/" + name); }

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
  ASSERT_TRUE(viewer_->wait_focus("아이디", 30s)) << viewer_->focused();
  // X turns a press into text when the program reads it, with the map of that moment: each
  // syllable keeps its binding until the field holds it, however slowly the program reads.
  SpareKey spare;
  ASSERT_TRUE(spare.ok()) << "no unused key code";
  const std::vector<char32_t> syllables = code_points(kHangulId);
  ASSERT_EQ(syllables.size(), 30u);
  for (std::size_t i = 0; i < syllables.size(); ++i) {
    spare.type(syllables[i]);
    const int want = static_cast<int>(i) + 1;
    ASSERT_TRUE(eventually([&] { return viewer_->focused_chars() >= want; }, 30s))
        << "syllable " << want << " was not read; the field holds "
        << viewer_->focused_chars().value_or(-1);
  }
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
