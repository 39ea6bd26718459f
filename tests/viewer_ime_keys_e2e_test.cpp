// The Hangul and Hanja keys of a Korean keyboard (`setxkbmap kr`: key codes 130 and 131) pressed
// on the picture of the real quonvel-viewer at a person's pace, with the keyboard helper
// running as it does for a user: each press reaches the customer's PC as one tap, whenever the
// helper's report of it comes, and a held key is one tap.

#include <string>
#include <vector>

#include "agent_inputs.h"
#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

class ViewerImeKeys : public HandsDriver {
 protected:
  void SetUp() override {
    HandsDriver::SetUp();
    if (HasFatalFailure()) return;
    // The helper takes the test's XTest keys for a person's.
    open_session_with_env({"QUONVEL_TEST_KBHOOK_XTEST_PHYSICAL=1"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(run({"setxkbmap", "kr"}).status, 0);
    std::this_thread::sleep_for(500ms);
  }

  void open_session_with_env(const std::vector<std::string>& env) {
    start_viewer(env);
    if (HasFatalFailure()) return;
    sign_in(1);
    if (HasFatalFailure()) return;
    const LogCursor log = log_mark();
    video_ = connect_support(1);
    agent_ = log.wait_for(R"(agent (pc-\S+): session \S+ ready)", 5s).value_or("");
    ASSERT_GT(video_.w, 0) << "no picture";
    ASSERT_FALSE(agent_.empty());
    hover(window_, video_);
    run({"xdotool", "windowfocus", "--sync", window_});
  }

  // Presses the keys in turn, 0.3 s apart (held 80 ms each), then types b to end the series;
  // the keys the PC got before the b.
  std::vector<std::string> presses(const std::vector<const char*>& keysyms) {
    const LogCursor log = log_mark();
    for (const char* k : keysyms) {
      raw_key(k, true);
      std::this_thread::sleep_for(80ms);
      raw_key(k, false);
      std::this_thread::sleep_for(220ms);
    }
    std::this_thread::sleep_for(300ms);
    key("b");
    auto keys = keys_of(wait_event(log, "KeyUp 0x42", 1, 60s));
    if (keys.size() >= 2) keys.resize(keys.size() - 2);  // the b
    return keys;
  }
};

std::vector<std::string> taps(const std::vector<const char*>& keysyms) {
  std::vector<std::string> out;
  for (const char* k : keysyms) {
    const std::string vk = std::string(k) == "Hangul" ? "0x15" : "0x19";
    out.push_back("KeyDown " + vk);
    out.push_back("KeyUp " + vk);
  }
  return out;
}

TEST_F(ViewerImeKeys, EachPressOfTheHangulAndHanjaKeysIsOneTapAtThePc) {
  if (HasFatalFailure()) return;
  struct Series {
    const char* what;
    std::vector<const char*> keys;
  };
  const std::vector<const char*> hangul(10, "Hangul"), hanja(10, "Hangul_Hanja");
  std::vector<const char*> alternating;
  for (int i = 0; i < 5; ++i) alternating.insert(alternating.end(), {"Hangul_Hanja", "Hangul"});
  for (const Series& s : {Series{"Hangul ×10", hangul}, Series{"Hanja ×10", hanja},
                          Series{"Hanja, Hangul ×5", alternating}}) {
    const auto keys = presses(s.keys);
    EXPECT_EQ(keys, taps(s.keys)) << s.what << "\n" << describe(keys);
    std::printf("[viewer ime keys] %s: %zu taps\n", s.what, keys.size() / 2);
  }

  // Hangul held 1.2 s (the server repeats it), then a: one tap, then the a.
  const LogCursor log = log_mark();
  raw_key("Hangul", true);
  std::this_thread::sleep_for(1200ms);
  raw_key("Hangul", false);
  std::this_thread::sleep_for(300ms);
  key("a");
  const auto keys = keys_of(wait_event(log, "KeyUp 0x41", 1, 60s));
  EXPECT_EQ(keys,
            (std::vector<std::string>{"KeyDown 0x15", "KeyUp 0x15", "KeyDown 0x41", "KeyUp 0x41"}))
      << describe(keys);
  std::printf("[viewer ime keys] Hangul held 1.2 s, then a: %s", describe(keys).c_str());
  run({"setxkbmap", "us"});
}

}  // namespace
}  // namespace quonvel::e2e
