// The chat window and the keys in the real quonvel-viewer, at a person's pace, judged by what the
// customer's PC logs and what the customer's chat gets: a press anywhere on the chat window keeps
// the keys in its box; the window opening by itself takes none from a window's field or a held
// key; a press the GUI has yet to take carries no modifier to the PC; a modifier held through
// control coming back comes with the next key; every V of a held paste pastes; the end from the
// dialog releases each key once and sends nothing after the session's end.

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

constexpr const char* kTestName = "viewer chat keys";

using namespace std::chrono_literals;

class ViewerChatKeys : public HandsDriver {
 protected:
  void SetUp() override {
    HandsDriver::SetUp();
    if (HasFatalFailure()) return;
    open_session_with(Pc::Customer);
  }

  // The next line the customer's chat gets after `log`'s mark; "(none)" after 30 s.
  std::string chat_line(const LogCursor& log) const {
    return log.wait_for("agent " + agent_ + ": chat line from the viewer: (.*)", 30s)
        .value_or("(none)");
  }
  // The first control of the map whose name starts with `prefix`.
  std::optional<Rect> control_starting(const std::string& prefix) const {
    for (const auto& [name, r] : viewer_->ui_map()) {
      if (name.starts_with(prefix)) return r;
    }
    return std::nullopt;
  }
  // Types `text` into the chat box (it must have the keys), then Return.
  void type_line(const std::string& text) {
    type(text);
    pace();
    key("Return");
  }
  // The customer writes `text` in the chat `ms` later; the chat window shows it.
  void customer_writes(const std::string& text, int ms = 200) {
    customer("!testnet chat-later " + std::to_string(ms) + " " + text);
    ASSERT_TRUE(viewer_->wait_control("채팅 입력", 20s)) << "the chat window did not open";
  }
};

// Typing in the chat box goes on after a click on the window's own send button, on a message of
// the conversation, and after a drag of the window by its title: what follows is chat, with the
// draft kept as it was (nothing of it selected), and the PC gets no key.
TEST_F(ViewerChatKeys, ThePressesOnTheChatWindowKeepTheKeysInItsBox) {
  ASSERT_TRUE(chat_box());
  ASSERT_TRUE(focus_field("채팅 입력"));
  const LogCursor all = log_mark();
  pace();

  // The send button: "first" is sent by it, "second" by Return.
  LogCursor log = log_mark();
  type("first");
  pace();
  ASSERT_TRUE(click_control("보내기 [고객 채팅]"));
  EXPECT_EQ(chat_line(log), "first") << log.text();
  pace();
  log = log_mark();
  type_line("second");
  EXPECT_EQ(chat_line(log), "second") << log.text();
  std::printf("[viewer chat keys] send button: first, second as chat\n");
  pace();

  // A message of the conversation.
  ASSERT_TRUE(viewer_->wait_control("채팅 입력", 5s));
  log = log_mark();
  type("third");
  pace();
  const auto bubble = control_starting("chat bubble own");
  ASSERT_TRUE(bubble) << read_file(viewer_->ui_map_file());
  click(window_, *bubble);
  pace();
  type_line("fourth");
  EXPECT_EQ(chat_line(log), "thirdfourth") << log.text();
  pace();

  // The title dragged: 100 pixels left of the window's close button, moved by (-60, 40).
  const auto close = control_starting("닫기 [고객 채팅");
  ASSERT_TRUE(close) << read_file(viewer_->ui_map_file());
  log = log_mark();
  type("fifth");
  pace();
  const int x = close->cx() - 100, y = close->cy();
  move(window_, x, y);
  pace(300ms);
  run({"xdotool", "mousedown", "1"});
  pace(300ms);
  move(window_, x - 30, y + 20);
  pace(200ms);
  move(window_, x - 60, y + 40);
  pace(300ms);
  run({"xdotool", "mouseup", "1"});
  pace();
  const auto moved = viewer_->wait_control("닫기 [고객 채팅]", 5s);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->cx(), close->cx() - 60) << "the window did not move with the drag";
  type_line("sixth");
  EXPECT_EQ(chat_line(log), "fifthsixth") << log.text();
  pace();

  // Dragged back by a hand that lets go as it arrives: the last move and the release come
  // together, and the window still goes the whole way.
  const int bx = moved->cx() - 100, by = moved->cy();
  move(window_, bx, by);
  pace(300ms);
  run({"xdotool", "mousedown", "1"});
  pace(300ms);
  move(window_, bx + 30, by - 20);
  pace(200ms);
  run({"xdotool", "mousemove", "--window", window_, std::to_string(bx + 60),
       std::to_string(by - 40), "mouseup", "1"});
  pace();
  const auto back = viewer_->wait_control("닫기 [고객 채팅]", 5s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cx(), close->cx()) << "the window stopped short of where it was let go";

  const auto events = events_since(all);
  EXPECT_EQ(keys_of(events), std::vector<std::string>{}) << all.text();
  EXPECT_EQ(buttons_of(events), std::vector<std::string>{}) << all.text();
  print_events(kTestName, "the chat window's own parts, the PC got", events);
}

// The chat window opening by itself (a customer's message) while a field of the file manager has
// the keys: the typing goes on in that field, the hidden box takes nothing, nothing is sent as
// chat. While K is held on the picture: the PC keeps getting its repeats and its release, the box
// takes no k, and takes the keys once K is let go.
TEST_F(ViewerChatKeys, TheChatWindowOpeningByItselfTakesNoKeysFromAFieldOrAHeldKey) {
  ASSERT_TRUE(click_then_wait("파일 전송", "닫기 [파일 전송]"));
  pace();
  ASSERT_TRUE(focus_field("경로 [내 PC]"));
  key("ctrl+a");
  key("BackSpace");
  pace();
  LogCursor log = log_mark();
  type("abc");
  pace();
  customer_writes("안녕하세요");
  pace();
  type("def");
  pace();
  EXPECT_EQ(viewer_->focused(), "경로 [내 PC]");
  EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() == 6; }, 10s))
      << "the path field holds " << viewer_->focused_chars().value_or(-1) << " characters";
  key("Return");
  pace();
  EXPECT_EQ(log.count("chat line from the viewer"), 0) << log.text();
  ASSERT_TRUE(click_control("닫기 [파일 전송]"));
  ASSERT_TRUE(viewer_->wait_control_gone("닫기 [파일 전송]", 20s));
  pace();
  ASSERT_TRUE(focus_field("채팅 입력"));
  EXPECT_EQ(viewer_->focused_chars(), 0) << "the hidden box took keys";
  // (The manager's close releases every modifier at the PC in one burst, as any window's does.)
  const auto typed = events_since(log);
  std::vector<std::string> pressed;
  for (std::size_t i = 0; i < typed.size();) {
    if (const std::size_t burst = modifier_burst(typed, i); burst > 0) {
      i += burst;
      continue;
    }
    if (typed[i] != "MouseMove") pressed.push_back(typed[i]);
    ++i;
  }
  EXPECT_EQ(keys_of(pressed), std::vector<std::string>{}) << log.text();
  ASSERT_TRUE(click_control("닫기 [고객 채팅]"));
  ASSERT_TRUE(viewer_->wait_control_gone("채팅 입력", 20s));
  pace();

  // K held on the picture.
  hover(window_, video_);
  pace();
  log = log_mark();
  run({"xdotool", "keydown", "k"});
  ASSERT_GE(wait_event(log, "KeyDown 0x4b", 3).size(), 3u) << log.text();
  customer_writes("또 안녕하세요");
  pace(600ms);
  run({"xdotool", "keyup", "k"});
  pace();
  EXPECT_TRUE(viewer_->wait_focus("채팅 입력", 10s)) << "the box did not take the keys";
  EXPECT_EQ(viewer_->focused_chars(), 0) << "K's repeats went into the box";
  type("ab");
  EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() == 2; }, 10s));
  pace();
  const auto events = events_since(log);
  const auto keys = keys_of(events);
  EXPECT_FALSE(keys.empty());
  EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](const std::string& k) {
    return k.ends_with(" 0x4b");
  })) << log.text();
  EXPECT_EQ(keys.empty() ? "" : keys.back(), "KeyUp 0x4b") << log.text();
  print_events(kTestName, "K held as the chat window opened, then ab", events);
}

// A modifier held in the chat box, then a click elsewhere in the box with the move and the press
// in one batch (the press waits in the GUI for its place): the PC gets nothing, and abc goes on
// in the box.
TEST_F(ViewerChatKeys, AClickWaitingForTheGuiCarriesNoModifierToThePc) {
  const auto box = chat_box();
  ASSERT_TRUE(box);
  ASSERT_TRUE(focus_field("채팅 입력"));
  for (const char* modifier : {"Control_L", "Shift_L", "Alt_L"}) {
    SCOPED_TRACE(modifier);
    pace();
    const LogCursor log = log_mark();
    run({"xdotool", "keydown", modifier});
    pace(300ms);
    xdotool({{"mousemove", "--window", window_, std::to_string(box->x + 5 + std::rand() % 20),
              std::to_string(box->cy())},
             {"click", "1"}});
    pace(300ms);
    run({"xdotool", "keyup", modifier});
    pace(300ms);
    const int before = viewer_->focused_chars().value_or(-1);
    type("abc");
    pace();
    EXPECT_EQ(events_since(log), std::vector<std::string>{}) << log.text();
    // (A Shift+click selects up to the click: abc may replace that.)
    EXPECT_EQ(viewer_->focused(), "채팅 입력");
    EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() >= 3; }, 10s))
        << "the box holds " << viewer_->focused_chars().value_or(-1) << " characters, "
        << before << " before abc";
    print_events(kTestName, std::string(modifier) + " held, a click in the box, abc: the PC got",
                 events_since(log));
  }
}

// Control off, a modifier held on the picture, control on, C: the PC gets the chord. A left Alt
// held through it and let go with nothing typed sends nothing (a bare Alt tap).
TEST_F(ViewerChatKeys, AModifierHeldThroughControlOnComesWithTheNextKey) {
  struct Form {
    const char* keysym;
    const char* vk;
    bool types;
  };
  for (const Form& f : {Form{"Control_L", "0xa2", true}, Form{"Shift_R", "0xa1", true},
                        Form{"Alt_L", "0xa4", true}, Form{"Alt_L", "0xa4", false}}) {
    SCOPED_TRACE(std::string(f.keysym) + (f.types ? ", C" : ", nothing typed"));
    // A window manager takes a click with Alt held (openbox: the window's move), so the control
    // switch is never clicked under Alt there.
    if (window_manager_ && std::string_view(f.keysym) == "Alt_L") continue;
    set_control(false);
    pace();
    raw_key(f.keysym, true);  // (xdotool presses the left Shift with the right one)
    pace();
    set_control(true);
    pace();
    const LogCursor log = log_mark();
    if (f.types) {
      key("c");
      pace();
    }
    raw_key(f.keysym, false);
    pace();
    key("b");
    const auto events = wait_event(log, "KeyUp 0x42");
    std::vector<std::string> want;
    if (f.types) {
      want = {std::string("KeyDown ") + f.vk, "KeyDown 0x43", "KeyUp 0x43",
              std::string("KeyUp ") + f.vk};
    }
    want.insert(want.end(), {"KeyDown 0x42", "KeyUp 0x42"});
    EXPECT_EQ(keys_of(events), want) << log.text();
    print_events(kTestName, std::string(f.keysym) + " held through control on", events);
    pace();
  }
}

// Ctrl held, V: the files are pushed; V again while the panel shows: two pastes, one push.
TEST_F(ViewerChatKeys, EveryVOfAHeldPastePastes) {
  const LogCursor slow = log_mark();
  customer("!clip slow-ack 150");
  ASSERT_TRUE(slow.wait_for("agent " + agent_ + ": clip slow-ack 150 ms", 20s));
  ASSERT_TRUE(copy_local_file("twice.bin", 600'000));
  pace();
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "Control_L"});
  pace(300ms);
  key("v");
  ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
  pace();
  key("v");
  pace();
  customer("!clip slow-ack 0");
  const auto pasted = wait_event(log, "KeyUp 0x56", 2, 60s);
  pace();
  run({"xdotool", "keyup", "Control_L"});
  const auto events = wait_event(log, "KeyUp 0xa2");
  // (The panel's end may release the modifiers not held at the PC, in one burst, as any
  // window's does: releases of keys the PC did not have down are left out.)
  std::vector<std::string> keys;
  std::set<std::string> down;
  for (const auto& k : keys_of(events)) {
    if (k.starts_with("KeyDown ")) down.insert(k.substr(8));
    if (k.starts_with("KeyUp ") && !down.erase(k.substr(6))) continue;
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"KeyDown 0xa2", "KeyDown 0x56", "KeyUp 0x56",
                                            "KeyDown 0x56", "KeyUp 0x56", "KeyUp 0xa2"}))
      << log.text();
  EXPECT_EQ(log.count("clip files begin"), 1) << log.text();
  print_events(kTestName, "Ctrl held, V, V while the panel shows", events);
}

// Ctrl held on the picture, 연결 종료 → 종료: Ctrl's release reaches the PC once, the session's end
// after it, and nothing after that.
TEST_F(ViewerChatKeys, TheEndFromTheDialogReleasesEachKeyOnceAndNothingFollowsIt) {
  const LogCursor log = log_mark();
  run({"xdotool", "keydown", "Control_L"});
  ASSERT_FALSE(wait_event(log, "KeyDown 0xa2").empty()) << log.text();
  pace();
  ASSERT_TRUE(click_then_wait("qv_end", "##qv_end_ok"));
  pace();
  ASSERT_TRUE(click_control("##qv_end_ok"));
  ASSERT_TRUE(log.wait_for(R"(agent pc-\S+: session end \(viewer SessionEnd\))", 30s))
      << log.text();
  run({"xdotool", "keyup", "Control_L"});
  EXPECT_EQ(viewer_->exit_within(30s), 0) << viewer_->output();
  pace();
  const std::string text = log.text();
  EXPECT_EQ(count_lines(text, "input KeyUp vk=0xa2"), 1) << text;
  const auto end = text.find("control SessionEnd");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_EQ(text.find("input ", end), std::string::npos) << "input after the session's end\n"
                                                         << text;
  print_events(kTestName, "Ctrl held, the end from the dialog", events_since(log));
}

}  // namespace
}  // namespace quonvel::e2e
