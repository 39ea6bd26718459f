// The operator's hands in the real quonvel-viewer, row by row: what was held or done earlier
// (control off, a session's drop, the chat box, the paste panel, game mode) never changes what
// a later key or button does at the customer's PC. Each row is the steps a user takes and what
// the PC's agent logs; over the whole run every release the PC got follows a press it got.

#include <functional>

#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

// The check over the whole log, on logs made up for it: a release without its press is found
// wherever it is, and the releases a focus change or an overlay sends in one burst pass.
TEST(HandsLogCheck, FindsEachReleaseWithoutItsPressAndPassesTheModifierBursts) {
  auto burst_without = [](std::set<std::string> held) {
    std::string out;
    for (const auto& up : kModifierReleases) {
      if (!held.contains(up.substr(6))) out += "agent P: input KeyUp vk=" + up.substr(6) + "\n";
    }
    return out;
  };
  const std::string ready = "agent P: session s1 ready\n";
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"a key and a button, each pressed and let go",
       ready + "agent P: input KeyDown vk=0xa2\nagent P: input MouseDown button=0 x=0 y=0\n"
               "agent P: input MouseUp button=0 x=0 y=0\nagent P: input KeyUp vk=0xa2\n",
       {}},
      {"a release alone",
       ready + "agent P: input KeyUp vk=0xa5\n",
       {"P session 1, event 1: KeyUp 0xa5 without its press"}},
      {"a button's release alone",
       ready + "agent P: input MouseUp button=0 x=0 y=0\n",
       {"P session 1, event 1: MouseUp 0 without its press"}},
      {"the whole burst, nothing down", ready + burst_without({}), {}},
      {"the burst less what is held, then the held key's release",
       ready + "agent P: input KeyDown vk=0xa2\n" + burst_without({"0xa2", "0x11"}) +
           "agent P: input KeyUp vk=0xa2\n",
       {}},
      {"a second release after the burst let the key go",
       ready + "agent P: input KeyDown vk=0xa2\n" + burst_without({}) +
           "agent P: input KeyUp vk=0xa2\n",
       {"P session 1, event 13: KeyUp 0xa2 without its press"}},
      {"a press of an ended session is not the new one's",
       ready + "agent P: input KeyDown vk=0xa2\nagent P: session s2 ready\n"
               "agent P: input KeyUp vk=0xa2\n",
       {"P session 2, event 1: KeyUp 0xa2 without its press"}},
      {"another agent's press is not this one's",
       ready + "agent Q: session q ready\nagent Q: input KeyDown vk=0x41\n"
               "agent P: input KeyUp vk=0x41\n",
       {"P session 1, event 1: KeyUp 0x41 without its press"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(releases_without_press(inputs_in(c.log)), c.faults) << c.what;
  }
}

// The table's rows, on the sessions the driver opens.
class ViewerHands : public HandsDriver {
 protected:
  // Whether the notice of a captured pointer shows: its box, nearly black, in the middle of the
  // window. Its left margin holds no text: a strip of it is dark all through, which the moving
  // pattern under it never is.
  bool capture_notice_shows() const {
    const auto [w, h] = window_size(window_);
    const Rect strip{w / 2 - 108, h / 2 - 22, 14, 44};
    const auto dark = count_pixels(screenshot(window_, strip), [](int r, int g, int b) {
      return std::max({r, g, b}) < 40;
    });
    return dark && *dark >= static_cast<std::size_t>(strip.w * strip.h * 95 / 100);
  }

  // Row 1's check: after a trace the operator left, the file copied here and `have` typed reach
  // the PC as four plain keys (a bare V is a v: no Ctrl, no push of the files).
  void expect_have_is_plain() {
    EXPECT_TRUE(copy_local_file("have.txt", "copied here\n")) << "the PC was not offered the files";
    const LogCursor log = log_mark();
    type("have");
    const auto events = wait_event(log, "KeyUp 0x45");
    EXPECT_EQ(keys_of(events), plain_keys("have")) << log.text();
    EXPECT_EQ(log.count("clip files begin"), 0) << "the v pushed the files\n" << log.text();
    EXPECT_FALSE(viewer_->ui_map().contains("전송 취소")) << "the transfer panel shows";
  }

  // Game mode switched in the remote settings, the settings closed again with a click beside
  // them, and the picture taking the pointer again (the program forwards its moves).
  void set_gaming(bool on) {
    ASSERT_TRUE(click_then_wait("원격 설정", "gaming_switch"));
    const LogCursor log = log_mark();
    ASSERT_TRUE(click_control("gaming_switch"));
    ASSERT_TRUE(log.wait_for(
        "agent " + agent_ + ": control SetGamingMode enabled=" + (on ? "true" : "false"), 20s))
        << log.text();
    const auto [x, y] = on_picture(0.25, 0.9);
    click(window_, Rect{x, y, 0, 0});
    ASSERT_TRUE(viewer_->wait_control_gone("gaming_switch", 10s)) << "the settings stayed";
    // For a moment after an overlay closes the picture takes no input. The program sends one
    // move of its own as the pointer leaves the overlay; the pointer moves until a second one,
    // one of the operator's, is forwarded.
    const LogCursor moved = log_mark();
    const std::string move = "agent " + agent_ + ": input MouseMove";
    for (int i = 0; i < 500 && !moved.wait_for(move, 1ms, 2); ++i) {
      hover(window_, Rect{x + (i % 2) * 6, y, 0, 0});
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(moved.wait_for(move, 1ms, 2)) << "the picture never took the pointer again";
  }

  static std::vector<std::string> events_without_moves(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e != "MouseMove") out.push_back(e);
    }
    return out;
  }

  // How many checks of this test have failed so far (`fatal`: those that ended their step).
  static int failed_parts(bool fatal = false) {
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
      const auto& part = result->GetTestPartResult(i);
      n += fatal ? part.fatally_failed() : part.failed();
    }
    return n;
  }
  // Whether a step of the row (or of opening its session) has failed fatally: a fault of an
  // earlier row does not stop the later ones.
  bool failed_fatally() const { return failed_parts(true) > fatal_before_; }

  // One row of the table: the steps a user takes and the checks of what the PC got.
  struct Row {
    const char* what;  // its number in the table, a colon, the steps
    Pc pc;
    std::function<void()> steps;
  };
  // The table, in the order the rows run. Game mode's row comes last: a fault of it leaves the
  // GUI as a user would find it, and the rows after it would show that instead of their own.
  std::vector<Row> table() {
    return {
        {"1a: Ctrl tapped with control off, then files copied and have typed", Pc::Customer,
         [&] {
           set_control(false);
           if (failed_fatally()) return;
           key("Control_L");
           set_control(true);
           if (failed_fatally()) return;
           expect_have_is_plain();
         }},
        {"1b: Ctrl held while control goes off, let go after, then files and have", Pc::Customer,
         [&] {
           const LogCursor log = log_mark();
           run({"xdotool", "keydown", "Control_L"});
           ASSERT_FALSE(wait_event(log, "KeyDown 0xa2").empty()) << log.text();
           set_control(false);
           if (failed_fatally()) return;
           run({"xdotool", "keyup", "Control_L"});
           set_control(true);
           if (failed_fatally()) return;
           // The PC got Ctrl's release once, when control went off.
           EXPECT_EQ(keys_of(events_since(log)),
                     (std::vector<std::string>{"KeyDown 0xa2", "KeyUp 0xa2"}))
               << log.text();
           expect_have_is_plain();
         }},
        {"2: right Alt held with control off and let go with it on, then right Alt held and x",
         Pc::Customer,
         [&] {
           // A window manager takes a click with Alt held (openbox: the window's move), so the
           // switch would never be clicked; the row needs a desktop without one.
           if (window_manager_) {
             std::printf("[viewer hands] row 2 left out: the window manager takes Alt+click\n");
             return;
           }
           const LogCursor log = log_mark();
           set_control(false);
           if (failed_fatally()) return;
           raw_key("Alt_R", true);
           set_control(true);
           if (failed_fatally()) return;
           raw_key("Alt_R", false);
           // B between the holds: X takes a release and a press of one key in the same
           // millisecond for an auto-repeat, which no hand makes.
           key("b");
           ASSERT_FALSE(wait_event(log, "KeyUp 0x42").empty()) << log.text();
           raw_key("Alt_R", true);
           key("x");
           raw_key("Alt_R", false);
           key("c");  // ends the row's keys
           auto keys = keys_of(wait_event(log, "KeyUp 0x43"));
           // The first hold reaches the PC whole once control is on, or not at all; the second
           // is right Alt around the x.
           const std::vector<std::string> second{"KeyDown 0x42", "KeyUp 0x42", "KeyDown 0xa5",
                                                 "KeyDown 0x58", "KeyUp 0x58", "KeyUp 0xa5",
                                                 "KeyDown 0x43", "KeyUp 0x43"};
           if (keys.size() == second.size() + 2 && keys[0] == "KeyDown 0xa5" &&
               keys[1] == "KeyUp 0xa5") {
             keys.erase(keys.begin(), keys.begin() + 2);
           }
           EXPECT_EQ(keys, second) << log.text();
         }},
        {"3: Ctrl held on the picture, C, the chat box clicked, V, Ctrl let go, then typing",
         Pc::Customer,
         [&] {
           const std::string copied = "f2clip";
           set_clipboard(copied);
           ASSERT_TRUE(testnet_->wait_for("agent " + agent_ + ": clip text received len=6", 20s))
               << testnet_->log();
           const auto box = chat_box();
           ASSERT_TRUE(box);
           // The picture takes the keys again with a click on it.
           const LogCursor log = log_mark();
           xdotool({at(0.2, 0.5), {"click", "1"}});
           ASSERT_FALSE(wait_event(log, "MouseUp 0").empty()) << log.text();
           const LogCursor keys = log_mark();
           xdotool({{"keydown", "Control_L", "key", "c"}});
           ASSERT_FALSE(wait_event(keys, "KeyUp 0x43").empty()) << keys.text();
           // Ctrl still held: the click gives the box the keyboard, and V pastes there.
           click(window_, *box);
           ASSERT_TRUE(viewer_->wait_focus("채팅 입력", 20s)) << viewer_->focused();
           key("v");
           EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() == 6; }, 20s))
               << "the box holds " << viewer_->focused_chars().value_or(-1) << " characters";
           run({"xdotool", "keyup", "Control_L"});
           // 안녕 as an input method commits it: characters on no key of the map.
           SpareKey spare;
           ASSERT_TRUE(spare.ok()) << "no unused key code";
           int want = 6;
           for (char32_t c : code_points("안녕")) {
             spare.type(c);
             ++want;
             EXPECT_TRUE(eventually([&] { return viewer_->focused_chars() >= want; }, 10s))
                 << "a syllable was dropped: the box holds "
                 << viewer_->focused_chars().value_or(-1);
           }
           type("ok");
           key("Return");
           EXPECT_EQ(log.wait_for("chat line from the viewer: (.*)", 30s).value_or("(none)"),
                     copied + "안녕ok");
           // The PC got Ctrl, C and Ctrl's release once, and no V.
           EXPECT_EQ(keys_of(events_since(keys)),
                     (std::vector<std::string>{"KeyDown 0xa2", "KeyDown 0x43", "KeyUp 0x43",
                                               "KeyUp 0xa2"}))
               << keys.text();
           // The file manager's rows: two plain clicks choose one row, then the other.
           ASSERT_TRUE(click_then_wait("파일 전송", "viewer_output.txt [내 PC]"));
           ASSERT_TRUE(click_control("viewer_output.txt [내 PC]"));
           ASSERT_TRUE(viewer_->wait_control_starting("runtime [내 PC]", 10s));
           ASSERT_TRUE(click_control("runtime [내 PC]"));
           std::string count;
           eventually(
               [&] {
                 for (const auto& [name, r] : viewer_->ui_map()) {
                   if (name.find("개 선택됨") != std::string::npos && name.ends_with(" [내 PC]") &&
                       name.find(" · ") != std::string::npos)
                     count = name;
                 }
                 return count.find("· 1개 선택됨") != std::string::npos;
               },
               10s);
           EXPECT_NE(count.find("· 1개 선택됨"), std::string::npos) << count;
           ASSERT_TRUE(click_control("닫기 [파일 전송]"));
           ASSERT_TRUE(viewer_->wait_control_gone("fm_mkdir [내 PC]", 20s));
           hover(window_, video_);
         }},
        {"4: Ctrl+V with files while the push is slow, Ctrl kept held, a drag beside the panel",
         Pc::Customer,
         [&] {
           customer("!clip slow-ack 150");
           ASSERT_TRUE(testnet_->wait_for("agent " + agent_ + ": clip slow-ack 150 ms", 20s));
           ASSERT_TRUE(copy_local_file("slow.bin", 400'000));
           const LogCursor log = log_mark();
           xdotool({{"keydown", "Control_L", "key", "v"}});
           ASSERT_TRUE(viewer_->wait_control("전송 취소", 20s)) << "no transfer panel";
           // The drag starts beside the panel while the paste waits, and goes on after it.
           xdotool({at(0.15, 0.8), {"mousedown", "1"}, at(0.2, 0.75)});
           EXPECT_TRUE(viewer_->wait_control_gone("전송 취소", 60s)) << "the panel stayed";
           EXPECT_FALSE(wait_event(log, "KeyUp 0x56", 1, 60s).empty());
           xdotool({at(0.25, 0.7), {"key", "v"}, at(0.3, 0.65), {"mouseup", "1"}});
           run({"xdotool", "keyup", "Control_L"});
           wait_event(log, "KeyUp 0xa2", 1, 60s);
           const auto events = wait_event(log, "KeyDown 0x56", 2, 60s);
           customer("!clip slow-ack 0");
           // Ctrl held all along: one release, the operator's, after both Vs and the drag's end;
           // each V came with a Ctrl down at the PC.
           EXPECT_EQ(std::count(events.begin(), events.end(), "KeyUp 0xa2"), 1) << describe(events);
           RemoteHands hands;
           std::size_t vs = 0, moves_while_down = 0;
           bool released = false, up_after_second_v = false;
           for (std::size_t i = 0; i < events.size();) {
             const std::string& e = events[i];
             if (e == "KeyDown 0x56") {
               ++vs;
               EXPECT_TRUE(hands.any_ctrl()) << "V " << vs << " without Ctrl\n" << describe(events);
             }
             if (e == "MouseMove" && hands.has("button 0")) ++moves_while_down;
             if (e == "MouseUp 0") up_after_second_v = vs == 2;
             if (e == "KeyUp 0xa2") released = true;
             if (released && e != "KeyUp 0xa2" && e != "MouseMove") {
               ADD_FAILURE() << e << " after Ctrl's release\n" << describe(events);
             }
             i += hands.take(events, i, nullptr);
           }
           EXPECT_EQ(vs, 2u) << describe(events);
           EXPECT_EQ(std::count(events.begin(), events.end(), "MouseDown 0"), 1)
               << describe(events);
           EXPECT_EQ(std::count(events.begin(), events.end(), "MouseUp 0"), 1) << describe(events);
           EXPECT_GE(moves_while_down, 2u) << "the drag was cut\n" << describe(events);
           EXPECT_TRUE(up_after_second_v) << "the button came up early\n" << describe(events);
           hover(window_, video_);
         }},
        {"5: the chat box holds the keyboard, a drag let go outside the window, then a click",
         Pc::Customer,
         [&] {
           ASSERT_TRUE(chat_box());
           const auto [ox, oy] = outside_window();
           // The pointer comes back onto the picture and clicks at once, or 300 ms later.
           for (const char* pause : {"0", "0.3"}) {
             SCOPED_TRACE(std::string("clicked ") + pause + " s after coming back");
             ASSERT_TRUE(focus_field("채팅 입력"));
             const LogCursor log = log_mark();
             xdotool({at(0.2, 0.3),
                      {"mousedown", "1"},
                      at(0.25, 0.35),
                      {"mousemove", std::to_string(ox), std::to_string(oy), "mouseup", "1"}});
             wait_event(log, "MouseUp 0", 1, 10s);
             xdotool({at(0.15, 0.6), {"sleep", pause, "click", "1"}});
             std::vector<std::string> buttons;
             for (const auto& e : wait_event(log, "MouseUp 0", 2, 20s)) {
               if (e.starts_with("MouseDown") || e.starts_with("MouseUp")) buttons.push_back(e);
             }
             EXPECT_EQ(buttons, (std::vector<std::string>{"MouseDown 0", "MouseUp 0", "MouseDown 0",
                                                          "MouseUp 0"}))
                 << log.text();
           }
           hover(window_, video_);
         }},
        {"7: Ctrl+V with a small file set, Ctrl still held when the files are ready", Pc::Customer,
         [&] {
           ASSERT_TRUE(copy_local_file("small.txt", "a small set\n"));
           const LogCursor log = log_mark();
           xdotool({{"keydown", "Control_L", "key", "v"}});
           ASSERT_FALSE(wait_event(log, "KeyUp 0x56").empty()) << log.text();
           run({"xdotool", "keyup", "Control_L"});
           const auto events = wait_event(log, "KeyUp 0xa2");
           RemoteHands hands;
           for (std::size_t i = 0; i < events.size();) {
             std::string fault;
             if (events[i] == "KeyDown 0x56") {
               EXPECT_TRUE(hands.any_ctrl()) << "V without Ctrl\n" << describe(events);
             }
             i += hands.take(events, i, &fault);
             EXPECT_EQ(fault, "") << describe(events);
           }
           EXPECT_EQ(hands.down(), std::set<std::string>{}) << "left down at the PC\n"
                                                            << describe(events);
           EXPECT_EQ(std::count(events.begin(), events.end(), "KeyUp 0xa2"), 1) << describe(events);
           const std::string text = log.text();
           EXPECT_LT(text.find("clip files received"), text.find("input KeyDown vk=0x56")) << text;
         }},
        {"8: a line sent from the chat box, then a click on the picture and abc typed at once",
         Pc::Customer,
         [&] {
           ASSERT_TRUE(chat_box());
           ASSERT_TRUE(focus_field("채팅 입력"));
           const LogCursor sent = log_mark();
           type("line 8");
           key("Return");
           ASSERT_TRUE(sent.wait_for("chat line from the viewer: line 8", 30s)) << sent.text();
           // The click and the keys in one command reach the program in one batch, the keys
           // right behind the click or 20 ms after it.
           for (const char* pause : {"0", "0.005", "0.01", "0.02"}) {
             SCOPED_TRACE(std::string("typed ") + pause + " s after the click");
             ASSERT_TRUE(focus_field("채팅 입력"));
             const LogCursor log = log_mark();
             xdotool({at(0.3, 0.6), {"click", "1", "sleep", pause, "type", "abc"}});
             const auto events = wait_event(log, "KeyUp 0x43", 1, 20s);
             EXPECT_EQ(events_without_moves(events),
                       (std::vector<std::string>{"MouseDown 0", "MouseUp 0", "KeyDown 0x41",
                                                 "KeyUp 0x41", "KeyDown 0x42", "KeyUp 0x42",
                                                 "KeyDown 0x43", "KeyUp 0x43"}))
                 << log.text();
             ASSERT_TRUE(focus_field("채팅 입력"));
             EXPECT_EQ(viewer_->focused_chars(), 0)
                 << "the chat box took keys typed after the click";
           }
           hover(window_, video_);
           // The picture takes the keys back; the row ends once the PC has the click's release.
           const LogCursor back = log_mark();
           xdotool({at(0.2, 0.5), {"click", "1"}});
           wait_event(back, "MouseUp 0");
         }},
        {"fast: 200 characters typed fast on the picture", Pc::Customer,
         [&] {
           std::string text;
           while (text.size() < 200) text += "the quick brown fox jumps over a lazy dog 0123 ";
           text.resize(200);
           const LogCursor log = log_mark();
           run({"xdotool", "type", "--delay", "2", text});
           // Each in its order, pressed and let go, nothing more.
           eventually([&] { return keys_of(events_since(log)).size() >= 2 * text.size(); }, 60s);
           EXPECT_EQ(keys_of(events_since(log)), plain_keys(text)) << log.text();
         }},
        {"6: game mode on, a left press on the picture and its release", Pc::Customer,
         [&] {
           set_gaming(true);
           if (failed_fatally()) return;
           ASSERT_FALSE(capture_notice_shows()) << "the notice shows before the click";
           const LogCursor log = log_mark();
           xdotool({at(0.25, 0.9), {"click", "1"}});
           EXPECT_TRUE(eventually([&] { return capture_notice_shows(); }, 10s))
               << "the click did not capture the pointer";
           look("row6_captured.png");
           // Ctrl+Pause leaves the captured pointer; B after it ends the row's events.
           xdotool({{"key", "ctrl+Pause", "key", "b"}});
           const auto events = wait_event(log, "KeyUp 0x42");
           std::vector<std::string> buttons;
           for (const auto& e : events) {
             if (e.starts_with("MouseDown") || e.starts_with("MouseUp")) buttons.push_back(e);
           }
           EXPECT_TRUE(buttons.empty() ||
                       buttons == (std::vector<std::string>{"MouseDown 0", "MouseUp 0"}))
               << "the press that started the capture and its release went apart\n"
               << describe(events);
           // The settings open with one click after the capture: the GUI saw the left button let
           // go, wherever its release went.
           set_gaming(false);
         }},
        {"1c: Ctrl held through a drop and the reconnection, then files and have", Pc::Registered,
         [&] {
           const LogCursor log = log_mark();
           run({"xdotool", "keydown", "Control_L"});
           ASSERT_FALSE(wait_event(log, "KeyDown 0xa2").empty()) << log.text();
           drop_and_reconnect(log);
           if (HasFatalFailure()) return;
           hover(window_, video_);
           run({"xdotool", "keyup", "Control_L"});
           expect_have_is_plain();
         }},
    };
  }

  // Opens a session with `pc` and walks the table's rows for it.
  void run_rows(Pc pc) {
    open_session_with(pc);
    if (HasFatalFailure()) return;
    // QUONVEL_HANDS_ROWS="4 6" runs those rows alone (by the number before the colon), for a
    // person looking into one of them.
    const char* only = std::getenv("QUONVEL_HANDS_ROWS");
    for (const Row& row : table()) {
      if (row.pc != pc) continue;
      const std::string number(row.what, std::string_view(row.what).find(':'));
      if (only != nullptr &&
          (" " + std::string(only) + " ").find(" " + number + " ") == std::string::npos)
        continue;
      SCOPED_TRACE(row.what);
      fatal_before_ = failed_parts(true);
      const LogCursor log = log_mark();
      const int failed_before = failed_parts();
      row.steps();
      look("rows/" + number + "_after.png");
      // The operator holds nothing now: the PC of the session open now has let go of every press
      // of the row (a session that ended took what it had down with it).
      std::vector<std::string> row_events;
      for (const Input& i : inputs_in(log.text())) {
        if (i.agent != agent_) continue;
        if (i.event == "ready") row_events.clear();
        if (i.event != "ready") row_events.push_back(i.event);
      }
      RemoteHands row_hands;
      for (std::size_t i = 0; i < row_events.size();) i += row_hands.take(row_events, i, nullptr);
      EXPECT_EQ(row_hands.down(), std::set<std::string>{}) << "left down at the PC\n"
                                                           << describe(row_events);
      // What the PC got, for a person comparing runs.
      std::printf("[viewer hands] row %s: %s\n", row.what,
                  failed_parts() > failed_before ? "FAULT" : "as expected");
      for (const auto& e : events_since(log)) std::printf("[viewer hands]   %s\n", e.c_str());
    }
    // Over the whole run: every release the PCs got followed its press, exactly once.
    const auto faults = releases_without_press(inputs_in(testnet_->log()));
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  }

  int fatal_before_ = 0;  // fatal failures before the row (or session) under way
};

// Each kind of PC in a test of its own (a service and a viewer of its own): a fault a row leaves
// behind (the GUI's, a session's) does not show in the other kind's rows.
TEST_F(ViewerHands, TheTablesRowsOnACustomersPcReachItAsTheOperatorMeantThem) {
  run_rows(Pc::Customer);
}

TEST_F(ViewerHands, TheTablesRowsOnARegisteredPcReachItAsTheOperatorMeantThem) {
  run_rows(Pc::Registered);
}

}  // namespace
}  // namespace quonvel::e2e
