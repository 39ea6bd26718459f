// A seeded random operator on a headless App: keys and buttons pressed and released over the
// picture, the toolbar, the chat box, the transfer panel and outside the window, mixed with
// control switched off and on, the focus leaving and coming back, the end dialog, the settings
// and the file manager opened and closed, Ctrl+V of local files whose push ends ready, stalled
// or cancelled, game mode, the session dropped and taken up again, and the loop's turns. After
// every step the test holds what the remote PC got (read from the session's input channel) and
// what the GUI was told against what the operator's hands do.
//
// The extended operator (a test of its own) also types into the chat box and clicks
// toolbar controls that open nothing, lets drags go outside the window after a pause, gets the
// keyboard helper's Hangul reports early, late or never, has the customer's messages open the
// chat box, ends the program with keys and buttons held, and makes short runs of such steps
// (add_script). It keeps a record of where the operator means every key to go (the remote PC,
// behind a held paste, the chat box, an open window, nowhere) that no step leaves unknown, and
// holds each typed key, each click on the picture and the program's end against it.
//
// The GUI is a small model of the real one: it keeps the keys it was given and the modifiers of
// the last key event it saw (as the toolkit's key handling does), and the chat box takes or
// loses the keyboard with the passes after a click (a field's loss shows one pass late, as the
// toolkit reports it). Like the event loop, a click is taken by a pass before the events after
// it are routed.
//
// QUONVEL_RANDOMIZED_SEEDS=n runs n seeds of each operator (QUONVEL_RANDOMIZED_FIRST_SEED the
// first one; QUONVEL_RANDOMIZED_EXTENDED=1 or 0 one operator alone) and
// QUONVEL_RANDOMIZED_STEPS the steps of each; QUONVEL_RANDOMIZED_SURVEY=1 runs on past failures
// and prints each kind of failure once, with its seed and shortened steps (2: each kind and
// detail once, 3: every failing seed).

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "viewer/app/idle_step.h"
#include "viewer/app/input_forwarding.h"
#include "viewer/app/key_map.h"
#include "viewer/app/recording.h"
#include "viewer/app/session_frame.h"
#include "viewer/app/session_supervision.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/testing/random_operator.h"
#include "viewer/app/window_events.h"
#include "viewer/app/worker_results.h"
#include "viewer/gui/chat_edit.h"

namespace quonvel::viewer::app {
namespace hands_randomized {

using namespace std::chrono_literals;

// ---- One run

// QUONVEL_RANDOMIZED_TRACE=1: the shortened run of a failure prints each step's events.
bool trace_shortened = false;

// Kinds of failure a survey looks past, to see what else a seed finds
// (QUONVEL_RANDOMIZED_IGNORE=kind,kind).
bool ignored(const std::string& kind) {
  const char* list = std::getenv("QUONVEL_RANDOMIZED_IGNORE");
  if (!list) return false;
  const std::string all = std::string(",") + list + ",";
  return all.find("," + kind + ",") != std::string::npos;
}

struct Failure {
  std::size_t step = 0;  // 1-based
  std::string kind;      // the invariant
  std::string detail;
};

// Where the operator means the next key to go.
enum class Dest : std::uint8_t {
  Remote,   // the remote PC
  Behind,   // the remote PC, once the held paste it waits behind goes
  ChatBox,  // the chat box
  Window,   // a window over the picture (the end dialog, settings, the file manager)
  Panel,    // a transfer panel that is no held paste's (it may take them, or let them through)
  Nowhere,  // control off, another program's window, no session
};
constexpr const char* kDestNames[] = {"the remote PC",   "behind the paste",   "the chat box",
                                      "the open window", "the transfer panel", "nowhere"};

// What the operator expects of a step, judged before it is made.
struct Expect {
  Dest dest = Dest::Nowhere;  // where a key pressed in it goes
  bool click = false;         // its button press reaches the remote PC
  int button = -1;
};

class RandomizedRun : public testing::HeadlessAppTest {
 public:
  explicit RandomizedRun(bool extended)
      : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}),
        context_(ImGui::CreateContext()),
        extended_(extended),
        saved_exit_(process_exit()) {
    process_exit() = [](int) {};
    gui_.showing_rules = extended;
  }
  ~RandomizedRun() override {
    process_exit() = saved_exit_;
    ImGui::DestroyContext(context_);
  }
  void TestBody() override {}

  std::optional<Failure> run(const std::vector<Step>& steps) {
    app_->helper_started = true;  // no helper process in a test
    app_->first_redraw_done = true;
    app_->window_focused = true;
    app_->video_rect = kVideoRect;
    window_->rect = {0, 0, 1100, 720};
    connect();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (auto f = apply(steps[i])) {
        f->step = i + 1;
        return f;
      }
      if (ended_) return std::nullopt;
    }
    // The operator lets go of everything: once the loop has run and a held paste ended, the
    // remote PC has nothing down.
    for (int k = 0; k < kKeyCount; ++k) {
      if (auto f = apply({Step::Kind::KeyUp, k})) return finish(f, steps.size());
    }
    for (int b = 0; b < 3; ++b) {
      if (auto f = apply({Step::Kind::ButtonUp, b, Place::Picture})) return finish(f, steps.size());
    }
    for (int i = 0; i < 8; ++i) {
      if (auto f = apply({Step::Kind::FilesReady})) return finish(f, steps.size());
      if (auto f = apply({Step::Kind::Turn})) return finish(f, steps.size());
    }
    clock_.advance(6s);
    if (auto f = apply({Step::Kind::Turn})) return finish(f, steps.size());
    if (ignored("left-down")) return std::nullopt;
    if (app_->session && !remote_.keys.empty()) {
      return Failure{steps.size(), "left-down",
                     "the remote PC still has keys down: " + keys_text()};
    }
    if (app_->session && (remote_.buttons[0] || remote_.buttons[1] || remote_.buttons[2])) {
      return Failure{steps.size(), "left-down", "the remote PC still has a button down"};
    }
    return std::nullopt;
  }

 private:
  static std::optional<Failure> finish(std::optional<Failure> f, std::size_t n) {
    f->step = n;
    return f;
  }

  void connect() {
    apply_connected_session(*app_, new_session());
    app_->ui.clipboard_shared = true;
    app_->ui.cap_clipboard = true;
    remote_ = {};
    gui_.chat_focused = gui_.chat_reported = false;
    at_remote_ = {};
    // What this PC's clipboard holds is offered to the new session too.
    if (extended_ && files_copied_) clip()->files_on_offer.store(true);
    // The chat box, open from an earlier session, takes the keys when it shows again (once no
    // key is held).
    focus_ = Focus::Picture;
    if (extended_ && app_->ui.chat_open) chat_takes_keys();
    // The session screen's first frame.
    pass();
  }

  clipfiles::ClipShared* clip() {
    return app_->session ? app_->session->handle.clip_shared.get() : nullptr;
  }

  SDL_Event key_event(int key, bool down, bool repeat) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = kKeys[key].code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(kKeys[key].code);
    e.key.keysym.mod = hands_.mods();  // the state after the event, as the window library has it
    return e;
  }
  static SDL_Event button_event(int button, bool down, Place place) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(button == 0   ? SDL_BUTTON_LEFT
                                         : button == 1 ? SDL_BUTTON_RIGHT
                                                       : SDL_BUTTON_MIDDLE);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    std::tie(e.button.x, e.button.y) = point_of(place);
    return e;
  }
  static SDL_Event motion_at(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
  }
  static SDL_Event button_at(bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  // A key the operator holds whose press the window saw.
  bool key_held_seen() const {
    for (int k = 0; k < kKeyCount; ++k) {
      if (hands_.keys[k] && seen_[k]) return true;
    }
    return false;
  }
  // The chat box showing by itself: it takes the keys from the picture, once no key is held.
  void chat_takes_keys() {
    if (focus_ != Focus::Picture) return;
    if (key_held_seen()) {
      chat_takes_when_free_ = true;
    } else {
      focus_ = Focus::ChatBox;
    }
  }
  static SDL_Event motion_event(Place place) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    std::tie(e.motion.x, e.motion.y) = point_of(place);
    return e;
  }
  static SDL_Event window_event(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
  }

  void route(const SDL_Event& e) { (void)handle_app_event(*app_, e, &gui_); }

  // A left click at `place` (false when the left button is held already).
  bool click_on(Place place) {
    if (hands_.buttons[0]) return false;
    // A pointer captured by game mode stays on the picture: its clicks are the remote PC's.
    if (extended_ && app_->pointer_captured) return false;
    // (The transfer panel's backdrop covers the toolbar.)
    if (extended_ && place == Place::Toolbar && panel_shown()) return false;
    keys_to_.reset();
    chat_takes_when_free_ = false;
    if (!app_->window_focused) route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
    route(motion_event(place));
    route(button_event(0, true, place));
    pass();
    route(button_event(0, false, place));
    return true;
  }

  bool chat_shown() const {
    return on_session() && !app_->ui.chat_hidden && (!extended_ || app_->ui.chat_open);
  }
  // What a place of the window is now: the chat box and the panel are the picture when not shown.
  Place place_now(Place p) const {
    if (p == Place::ChatBox && !chat_shown()) return Place::Picture;
    if (p == Place::Panel && !panel_shown()) return Place::Picture;
    return p;
  }

  // Where the operator means a key pressed now to go: where the last act put the keyboard, as
  // far as the session screen lets it go there.
  Dest dest() const {
    if (!app_->session || !on_session() || !app_->window_focused) return Dest::Nowhere;
    if (overlay_open()) return Dest::Window;
    if (focus_ == Focus::ChatBox && chat_shown()) return Dest::ChatBox;
    if (!app_->ui.control_enabled) return Dest::Nowhere;
    if (paste_held(*app_)) return Dest::Behind;
    // The transfer panel of a paste whose hold a focus change ended lets the operator's keys and
    // clicks reach the remote PC under it. Another transfer's panel is not judged.
    if (panel_shown() && !panel_after_focus_change_) return Dest::Panel;
    return Dest::Remote;
  }

  bool overlay_open() const {
    const auto& ui = app_->ui;
    return ui.end_dialog_open || ui.settings_open || ui.fm_open;
  }
  bool panel_shown() const { return app_->ui.clip_transfer && app_->ui.clip_transfer->visible; }

  // What the last pass drew: the rectangles the interface takes.
  void lay_out() {
    auto& rects = app_->ui_rects;
    rects = {kToolbar};
    if (extended_ ? chat_shown() : !app_->ui.chat_hidden) rects.push_back(kChatBox);
    if (extended_ && chat_shown()) rects.push_back(kChatWindow);
    // (The transfer panel's backdrop covers the picture.)
    if (panel_shown() && extended_) rects.push_back(kWholeWindow);
    if (panel_shown()) rects.push_back(kPanel);
    if (app_->ui.end_dialog_open) rects.push_back(kWholeWindow);
    gui_.overlay_captures = overlay_open() || panel_shown();
    gui_.chat_shown = extended_ ? chat_shown() : on_session() && !app_->ui.chat_hidden;
  }

  // A pass of the GUI: what it decided from the events it took.
  void pass() {
    copy_clip_transfer_status(*app_);
    if (std::exchange(gui_.escape_pressed, false) && overlay_open()) {
      // Escape closes the window on top; no field has the keys then.
      auto& ui = app_->ui;
      if (ui.end_dialog_open) {
        ui.end_dialog_open = false;
      } else if (ui.settings_open) {
        ui.settings_open = false;
      } else if (ui.fm_open) {
        ui.fm_open = false;
      }
      focus_ = Focus::Picture;
      turns_since_close_ = 0;
    }
    // A transfer panel showing by itself leaves the keys where the operator put them: the chat
    // box has them again when it goes, as it had them before it came.
    if (!panel_shown()) panel_after_focus_change_ = false;
    if (extended_) lay_out();
    // (A window that shows in this pass takes a click the pass takes.)
    gui_.overlay_captures = overlay_open() || panel_shown();
    // What the program's record tells the box before the pass (run_overlay_pass).
    const KeyDestination& to = app_->hands.destination();
    gui_.take_on_showing = to.chat_box_may_take(app_->hands.any_key_held());
    gui_.keys_to_box = !to.awaiting_gui() && to.field() == KeyDestination::Field::ChatBox;
    gui_.pass();
    // The chat box as the pass left it, where the program reads it. The first operator's model
    // has the box always there, with no rules for its showing: the program is told of it only
    // while it holds the keys.
    if (!app_->chat_edit) app_->chat_edit = std::make_shared<gui::ChatEdit>();
    app_->chat_edit->visible = extended_ ? gui_.chat_shown : gui_.chat_focused;
    app_->chat_edit->focused = gui_.chat_focused;
    app_->chat_edit->window_pressed = gui_.window_pressed;
    // What the toolkit reports of its fields, as the routing reads it.
    ImGui::GetIO().WantTextInput = gui_.chat_reported;
    lay_out();
  }

  // One turn of the event loop after the events read: the frame, the idle step, the key routes.
  void turn(std::optional<std::chrono::milliseconds> advance = std::nullopt) {
    clock_.advance(advance.value_or(std::chrono::milliseconds(5 + turn_count_++ % 30)));
    if (turns_since_close_ == 0) closed_at_ = clock_.steady_now();
    ++turns_since_close_;
    last_turn_at_ = clock_.steady_now();
    if (app_->session && app_->session->last_receive) {
      app_->session->last_receive->set(clock_.steady_now());
    }
    pass();
    (void)run_idle_step(*app_);
    settle_key_routes(*app_, &gui_);
    // The chat box that showed while a key was held takes the keys once none is.
    if (chat_takes_when_free_ && (!chat_shown() || focus_ != Focus::Picture)) {
      chat_takes_when_free_ = false;
    }
    if (chat_takes_when_free_ && !key_held_seen()) {
      focus_ = Focus::ChatBox;
      chat_takes_when_free_ = false;
    }
    // The clipboard thread: a paste asks for the files, the panel shows their push.
    if (auto* c = clip(); c && c->paste_to_target_request.exchange(false)) {
      std::lock_guard lock(c->status_mutex);
      c->status = {1000, 0, 1, ++gen_, true, true};
      c->wake_thread();
    }
  }

  void end_push(bool ready, bool stalled) {
    auto* c = clip();
    if (!c) return;
    {
      std::lock_guard lock(c->status_mutex);
      if (!c->status.active) return;
      c->status.active = false;
    }
    if (ready) c->remote_paste_count.fetch_add(1);
    if (stalled) {
      c->remote_paste_abort_count.fetch_add(1);
      std::lock_guard lock(c->notice_mutex);
      c->notice = "stalled";
    }
  }

  std::optional<Failure> apply(const Step& s) {
    using K = Step::Kind;
    if (ended_) return std::nullopt;
    const bool ctrl_held_at_press = hands_.keys[kCtrl];
    bool push_may_start = false;
    std::optional<int> typed_key;
    Expect expect;
    expect.dest = dest();
    switch (s.kind) {
      case K::KeyDown:
        if (hands_.keys[s.arg]) return std::nullopt;
        hands_.keys[s.arg] = true;
        // Another window has the keyboard: this one sees nothing of it.
        if (!app_->window_focused) break;
        seen_[s.arg] = true;
        press_dest_[s.arg] = expect.dest;
        if (s.arg == kAltRight) {
          alt_right_resolved_ = alt_right_hangul_ = false;
        }
        // A paste of the files the operator copied here, with sharing on: the V that goes out at
        // once (another V under the Ctrl whose paste went) goes under a Ctrl.
        v_pastes_ = s.arg == kV && hands_.keys[kCtrl] && seen_[kCtrl] && files_copied_ &&
                    app_->ui.clipboard_shared && expect.dest == Dest::Remote;
        route(key_event(s.arg, true, false));
        typed_key = s.arg;
        push_may_start = s.arg == kV;
        break;
      case K::KeyRepeat:
        if (!hands_.keys[s.arg] || !app_->window_focused) return std::nullopt;
        // A key held through the window's loss of the focus: its first repeat since is the
        // first the window sees of it, a press where the keys go now.
        if (!seen_[s.arg]) {
          seen_[s.arg] = true;
          press_dest_[s.arg] = expect.dest;
        }
        route(key_event(s.arg, true, true));
        break;
      case K::KeyUp:
        if (!hands_.keys[s.arg]) return std::nullopt;
        hands_.keys[s.arg] = false;
        at_remote_.keys[s.arg] = false;
        seen_[s.arg] = false;
        if (app_->window_focused) route(key_event(s.arg, false, false));
        break;
      case K::ButtonDown: {
        if (hands_.buttons[s.arg] || s.place == Place::Outside) return std::nullopt;
        hands_.buttons[s.arg] = true;
        // (A captured pointer stays on the picture.)
        const bool captured = app_->pointer_captured;
        const bool panel_before = panel_shown();
        const Place at = place_now(s.place);
        // A press on the picture reaches the remote PC, or waits behind a held paste: unless
        // control is off, a window over the picture takes it, it starts game mode's capture, or
        // it comes right after the operator closed a window (that click lands nowhere else).
        expect.click = extended_ && at == Place::Picture && app_->session && on_session() &&
                       app_->ui.control_enabled && !overlay_open() &&
                       !(app_->ui.gaming_mode && s.arg == 0 && !captured) && window_block_over() &&
                       !hands_.keys[kAltRight] &&
                       (!panel_shown() || paste_held(*app_) || panel_after_focus_change_);
        expect.button = s.arg;
        // A click on the window brings it the focus.
        if (!app_->window_focused) route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
        if (std::exchange(outside_, false)) route(window_event(SDL_WINDOWEVENT_ENTER));
        route(motion_event(s.place));
        route(button_event(s.arg, true, s.place));
        if (s.arg == 0 && !captured) chat_takes_when_free_ = false;
        if (s.arg == 0 && !captured) {
          // (Right after a window over the picture closed, presses are the interface's.)
          const bool layer =
              overlay_open() || panel_shown() || !on_session() || app_->ui_block_countdown != 0;
          keys_to_.reset();
          if (s.place == Place::ChatBox && !layer) keys_to_ = Place::ChatBox;
          if (s.place == Place::Picture && !layer) keys_to_ = Place::Picture;
          // The operator's record: a press on the chat box gives it the keys; a press anywhere
          // else outside a window over the picture leaves no field holding them (the chat box
          // under a transfer panel's backdrop is out of reach).
          if (!overlay_open() && on_session()) {
            focus_ = at == Place::ChatBox && !panel_shown() ? Focus::ChatBox : Focus::Picture;
          }
        }
        // The loop lets a pass take a click before it reads on.
        pass();
        // A transfer panel that shows in the pass that takes a press on the chat box takes the
        // press: the box gets no keys (as the real GUI has it).
        if (s.arg == 0 && !captured && at == Place::ChatBox && !panel_before && panel_shown()) {
          if (extended_) focus_ = Focus::Picture;
          if (keys_to_ == Place::ChatBox) keys_to_.reset();
        }
        break;
      }
      case K::ButtonUp:
        if (!hands_.buttons[s.arg]) return std::nullopt;
        hands_.buttons[s.arg] = false;
        at_remote_.buttons[s.arg] = false;
        if (s.place == Place::Outside && (!extended_ || s.variant == 0)) {
          route(window_event(SDL_WINDOWEVENT_LEAVE));
          outside_ = true;
        }
        route(motion_event(s.place));
        route(button_event(s.arg, false, s.place));
        if (s.place == Place::Outside && extended_ && s.variant == 1) {
          route(window_event(SDL_WINDOWEVENT_LEAVE));
          outside_ = true;
        }
        pass();
        break;
      case K::Move:
        if (extended_ && s.place == Place::Outside && !hands_.any_button()) {
          // With no button held the window hears only that the pointer left.
          route(window_event(SDL_WINDOWEVENT_LEAVE));
          outside_ = true;
          break;
        }
        if (extended_ && s.place != Place::Outside && std::exchange(outside_, false)) {
          route(window_event(SDL_WINDOWEVENT_ENTER));
        }
        route(motion_event(s.place));
        break;
      case K::ControlOff:
      case K::ControlOn:
        // The toolbar's switch, clicked: the pass switches it, the idle step follows.
        if (!click_on(Place::Toolbar)) return std::nullopt;
        app_->ui.control_enabled = s.kind == K::ControlOn;
        if (s.kind == K::ControlOff) at_remote_ = {};
        if (s.kind == K::ControlOff) forget_modifier_presses();
        if (!overlay_open()) focus_ = Focus::Picture;
        turn();
        break;
      case K::FocusOut:
        if (!app_->window_focused) return std::nullopt;
        if (paste_held(*app_) && panel_shown()) panel_after_focus_change_ = true;
        route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
        at_remote_ = {};
        seen_ = {};
        break;
      case K::FocusIn:
        if (app_->window_focused) return std::nullopt;
        route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
        break;
      case K::OpenOverlay: {
        // Opened from the toolbar by a click.
        if (overlay_open() || !on_session() || !click_on(Place::Toolbar)) return std::nullopt;
        auto& ui = app_->ui;
        const auto which = static_cast<Overlay>(s.arg);
        if (which == Overlay::EndDialog) ui.end_dialog_open = true;
        if (which == Overlay::Settings) ui.settings_open = true;
        if (which == Overlay::FileManager) ui.fm_open = true;
        focus_ = Focus::Picture;
        turn();
        break;
      }
      case K::CloseOverlayByClick: {
        if (!overlay_open() || !click_on(Place::Panel)) return std::nullopt;
        auto& ui = app_->ui;
        ui.end_dialog_open = ui.settings_open = ui.fm_open = false;
        focus_ = Focus::Picture;
        turns_since_close_ = 0;
        turn();
        break;
      }
      case K::CopyFiles:
      case K::CopyText:
        files_copied_ = s.kind == K::CopyFiles;
        if (auto* c = clip()) {
          c->files_on_offer.store(s.kind == K::CopyFiles);
          c->remote_owns_clipboard.store(false);
        }
        break;
      case K::FilesReady:
      case K::PushStalled:
        end_push(s.kind == K::FilesReady, s.kind == K::PushStalled);
        // The loop looks at the clipboard thread's news every 16 ms while a transfer runs: a
        // person's next act comes after a turn has seen the push end.
        if (extended_) turn(std::chrono::milliseconds(16));
        break;
      case K::PanelCancelled:
        if (!panel_shown() || !click_on(Place::Panel)) return std::nullopt;
        cancel_clip_transfer(*app_, app_->ui.clip_transfer->transfer_id);
        end_push(false, false);
        focus_ = Focus::Picture;
        turns_since_close_ = 0;
        turn();
        break;
      case K::GameMode:
        app_->ui.gaming_mode = !app_->ui.gaming_mode;
        break;
      case K::SessionDropped:
        if (!app_->session) return std::nullopt;
        end_session(*app_);
        app_->screen = ScreenState::Waiting{};
        // The session screen's fields are gone with it.
        gui_.chat_focused = false;
        keys_to_.reset();
        at_remote_ = {};
        forget_modifier_presses();
        // The waiting screen's loop turns before any new session comes.
        turn();
        break;
      case K::Reconnected:
        if (app_->session) return std::nullopt;
        connect();
        // (A window that showed as the session dropped closes with its screen: the first
        // presses after are the interface's, as after the operator closed one.)
        turns_since_close_ = 0;
        break;
      case K::Turn:
        turn();
        break;
      case K::ClickControl:
        // A toolbar control that opens nothing: the clipboard switch, a monitor's button.
        if (overlay_open() || !on_session() || !click_on(Place::Toolbar)) return std::nullopt;
        if (s.arg == 0) app_->ui.clipboard_shared = !app_->ui.clipboard_shared;
        focus_ = Focus::Picture;
        turn();
        break;
      case K::Wait:
        for (int left = s.arg; left > 0; left -= 20) {
          turn(std::chrono::milliseconds(std::min(left, 20)));
        }
        break;
      case K::HelperReport: {
        auto& cell = *app_->helper_ime;
        const std::uint64_t now = helper_clock_ms(*app_);
        cell.vk.store(kVkHangul);
        cell.stamp_ms.store(now > std::uint64_t(s.arg) ? now - s.arg : 0);
        cell.count.fetch_add(1, std::memory_order_release);
        break;
      }
      case K::ChatMessage:
        // The chat window opens on a customer's message and its box takes the keys.
        if (!on_session() || overlay_open() || panel_shown() || app_->ui.chat_open) {
          return std::nullopt;
        }
        app_->ui.chat_open = true;
        if (chat_shown()) chat_takes_keys();
        turn();
        break;
      case K::ClickChatWindow: {
        // A press on the chat window off its box: its send button, its messages, its title
        // (dragged). The keys stay with the box, or go to it.
        if (!on_session() || overlay_open() || panel_shown() || !chat_shown() ||
            hands_.buttons[0] || !app_->window_focused || app_->pointer_captured ||
            app_->ui_block_countdown != 0) {
          return std::nullopt;
        }
        const int x = s.arg == 0 ? 1088 : 900, y = s.arg == 0 ? 650 : s.arg == 1 ? 450 : 390;
        if (std::exchange(outside_, false)) route(window_event(SDL_WINDOWEVENT_ENTER));
        route(motion_at(x, y));
        route(button_at(true, x, y));
        chat_takes_when_free_ = false;
        pass();
        // A transfer panel that shows in the pass that takes the press takes it, as it takes one
        // on the box: its backdrop covers the chat window, and no field holds the keys after.
        const bool panel_took_it = panel_shown();
        if (s.arg == 2) {
          route(motion_at(x - 30, y + 20));
          turn();
        }
        route(button_at(false, s.arg == 2 ? x - 30 : x, s.arg == 2 ? y + 20 : y));
        pass();
        if (panel_took_it) {
          focus_ = Focus::Picture;
          keys_to_.reset();
        } else {
          focus_ = Focus::ChatBox;
          keys_to_ = Place::ChatBox;
        }
        turn();
        break;
      }
      case K::CloseChat:
        if (!on_session() || overlay_open() || !app_->ui.chat_open || !click_on(Place::Toolbar)) {
          return std::nullopt;
        }
        chat_takes_when_free_ = false;
        app_->ui.chat_open = false;
        focus_ = Focus::Picture;
        turn();
        break;
      case K::EndByDialog:
        if (!on_session()) return std::nullopt;
        if (!app_->ui.end_dialog_open) {
          if (!click_on(Place::Toolbar)) return std::nullopt;
          app_->ui.end_dialog_open = true;
          turn();
        }
        (void)click_on(Place::Panel);
        // 종료: the program ends (the process with it, in exit_app).
        exit_app(*app_);
        return end_of_program(s);
      case K::CloseWindow:
      case K::Terminate: {
        const bool exits = handle_app_event(*app_, window_event_or_quit(s.kind == K::CloseWindow),
                                            &gui_) == RouteResult::Exit;
        if (!exits) return Failure{0, "no-exit", "the program did not end on " + describe(s)};
        // The loop ends and the App with it, before the process ends.
        return end_of_program(s);
      }
    }
    return check(s, ctrl_held_at_press, push_may_start, typed_key, expect);
  }

  static SDL_Event window_event_or_quit(bool close) {
    if (close) return window_event(SDL_WINDOWEVENT_CLOSE);
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
  }

  // Control off or the session's end: the modifiers held now reach the remote PC no more.
  void forget_modifier_presses() {
    for (auto& d : press_dest_) d = Dest::Nowhere;
  }

  // The program ended: the remote PC has nothing down that the operator pressed.
  std::optional<Failure> end_of_program(const Step& s) {
    ended_ = true;
    if (s.kind != Step::Kind::EndByDialog) app_.reset();
    auto f = read_events(s, {});
    if (f || ignored("left-down-at-end")) return f;
    if (!remote_.keys.empty()) {
      return Failure{0, "left-down-at-end",
                     "the program ended with keys down at the remote PC: " + keys_text()};
    }
    for (int b = 0; b < 3; ++b) {
      if (remote_.buttons[b]) {
        return Failure{
            0, "left-down-at-end",
            "the program ended with button " + std::to_string(b) + " down at the remote PC"};
      }
    }
    return std::nullopt;
  }

  bool on_session() const { return app_->screen.is<ScreenState::Session>(); }

  std::string keys_text() const {
    std::ostringstream out;
    out << std::hex;
    for (auto vk : remote_.keys) out << "0x" << vk << " ";
    return out.str();
  }

  // Whether the operator's hands hold a key that gives `vk` at the remote PC.
  bool hands_give(std::uint16_t vk) const {
    for (int k = 0; k < kKeyCount; ++k) {
      if (!hands_.keys[k]) continue;
      if (kKeys[k].vk == vk) return true;
      if (k == kCtrl && vk == kVkControl) return true;
    }
    return false;
  }

  // What the step's events were, as read_events found them.
  struct StepSent {
    bool typed = false;    // the typed key's KeyDown
    bool clicked = false;  // the pressed button's MouseDown
    std::set<std::uint16_t> keys_down;
    std::array<bool, 3> buttons_down{};
  };

  bool remote_has_ctrl() const {
    return remote_.keys.count(0xA2) || remote_.keys.count(0xA3) || remote_.keys.count(0x11);
  }
  // Whether the remote PC has the modifier `key` down, by its own code or the generic one.
  bool remote_has_modifier(int key) const {
    static constexpr std::uint16_t kGeneric[] = {0x11, 0x10, 0x12};
    return remote_.keys.count(kKeys[key].vk) || remote_.keys.count(kGeneric[key]);
  }

  // Reads what the step sent and takes it into what the remote PC has down, holding each event
  // against the rules that judge it as it comes. The first failure not looked past is returned;
  // every event is taken in all the same.
  std::optional<Failure> read_events(const Step& s, std::optional<int> typed_key,
                                     const Expect& expect = {}) {
    std::optional<Failure> first;
    auto fail = [&](std::string kind, std::string detail) {
      if (!first && !ignored(kind)) first = Failure{0, std::move(kind), std::move(detail)};
    };
    std::vector<InputEvent> events;
    while (auto r = input_rx_.try_recv().value) events.push_back(*r);
    if (trace_shortened) {
      std::cout << describe(s) << ":";
      for (const auto& e : events) {
        std::cout << " " << int(e.tag) << "/" << std::hex << e.vk << std::dec << "/"
                  << int(e.button);
      }
      std::cout << " | gui keys " << gui_.keys.size() << " mods " << gui_.mods << " | keys to "
                << kDestNames[static_cast<int>(dest())] << "\n";
    }
    const auto burst = burst_marks(events);
    sent_ = {};
    for (std::size_t i = 0; i < events.size(); ++i) {
      const InputEvent& e = events[i];
      switch (static_cast<Tag>(e.tag)) {
        case Tag::KeyDown: {
          // A paste types its V right behind its own Ctrl.
          const bool pastes_v = i > 0 &&
                                events[i - 1].tag == static_cast<std::uint8_t>(Tag::KeyDown) &&
                                events[i - 1].vk == kVkControl;
          if (e.vk == kVkV && typed_key == kV && !hands_.keys[kCtrl] && !pastes_v &&
              remote_has_ctrl()) {
            fail("ctrl-v-without-ctrl",
                 "a V reached the remote PC under a Ctrl the operator does not hold");
          }
          if (e.vk == kVkControl && (remote_.keys.count(0xA2) || remote_.keys.count(0xA3))) {
            fail("second-ctrl",
                 "a paste pressed Ctrl 0x11 while the remote PC already had Ctrl down");
          }
          if (extended_) judge_key_down(e.vk, typed_key, fail);
          remote_.keys.insert(e.vk);
          if (typed_key && e.vk == kKeys[*typed_key].vk) sent_.typed = true;
          sent_.keys_down.insert(e.vk);
          break;
        }
        case Tag::KeyUp:
          if (!remote_.keys.erase(e.vk) && !burst[i]) {
            fail("release-without-press", "KeyUp " + hex(e.vk) + " with no KeyDown");
          }
          break;
        case Tag::MouseDown:
          // A click waits for a right-Alt held back ahead of it.
          if (extended_ && hands_.keys[kAltRight] && seen_[kAltRight] &&
              press_dest_[kAltRight] == Dest::Remote && !alt_right_resolved_) {
            fail("click-before-right-alt",
                 "a MouseDown reached the remote PC before the right-Alt pressed ahead of it");
          }
          if (e.button < 3) {
            remote_.buttons[e.button] = true;
            sent_.buttons_down[e.button] = true;
            if (e.button == expect.button) sent_.clicked = true;
          }
          break;
        case Tag::MouseUp:
          if (e.button < 3 && !std::exchange(remote_.buttons[e.button], false)) {
            fail("release-without-press",
                 "MouseUp " + std::to_string(e.button) + " with no MouseDown");
          }
          break;
        default:
          break;
      }
    }
    return first;
  }

  // A KeyDown the remote PC gets, before it is taken in: a right-Alt's resolution, the Ctrl a V
  // of a Ctrl+V needs, and the modifiers the operator holds under a letter typed on the picture.
  template <typename Fail>
  void judge_key_down(std::uint16_t vk, std::optional<int> typed_key, Fail& fail) {
    if (hands_.keys[kAltRight] && (vk == kVkAltRight || vk == kVkHangul)) {
      alt_right_resolved_ = true;
      alt_right_hangul_ |= vk == kVkHangul;
    }
    if (vk == kVkV && typed_key == kV && v_pastes_) {
      if (!remote_has_ctrl()) {
        fail("paste-without-its-ctrl",
             "a V typed under the operator's Ctrl reached the remote PC with no Ctrl down there");
      }
    }
    if (!typed_key || vk != kKeys[*typed_key].vk || kKeys[*typed_key].mod != 0) return;
    // A Ctrl or Shift held where nothing reached the PC (control off, the session's end) counts
    // too once keys reach it; a right Alt pressed then does not (it may have been the IME key).
    for (int m : {kCtrl, kShift, kAltRight}) {
      if (!hands_.keys[m] || !seen_[m]) continue;
      if (press_dest_[m] == Dest::Nowhere && m == kAltRight) continue;
      if (m == kAltRight && alt_right_hangul_) continue;
      if (!remote_has_modifier(m)) {
        fail("modifier-not-carried", std::string(kKeys[*typed_key].name) +
                                         " reached the remote PC without the " + kKeys[m].name +
                                         " the operator holds");
      }
    }
  }

  static std::string hex(std::uint16_t vk) {
    std::ostringstream d;
    d << "0x" << std::hex << vk;
    return d.str();
  }

  // Holds the step's events, the GUI and the hands against each other (read_events).
  std::optional<Failure> check(const Step& s, bool ctrl_held_at_press, bool push_may_start,
                               std::optional<int> typed_key, const Expect& expect) {
    std::optional<Failure> first = read_events(s, typed_key, expect);
    auto fail = [&](std::string kind, std::string detail) {
      if (!first && !ignored(kind)) first = Failure{0, std::move(kind), std::move(detail)};
    };
    const bool typed_sent = sent_.typed;
    // A held key or button the remote PC got in this step, and still has down at its end, is the
    // hands' there (right-Alt after its wait, a press that waited behind a paste; a paste's own V
    // goes up again at once).
    for (int k = 0; k < kKeyCount; ++k) {
      const std::uint16_t vk = kKeys[k].vk;
      if (hands_.keys[k] && sent_.keys_down.count(vk) && remote_.keys.count(vk)) {
        at_remote_.keys[k] = true;
      }
    }
    for (int b = 0; b < 3; ++b) {
      if (hands_.buttons[b] && sent_.buttons_down[b] && remote_.buttons[b]) {
        at_remote_.buttons[b] = true;
      }
    }
    // What was let go by control off, the focus's loss or the session's end is no longer the
    // remote PC's, whatever it got in the same step.
    using K = Step::Kind;
    if (s.kind == K::FocusOut || s.kind == K::ControlOff || s.kind == K::SessionDropped) {
      at_remote_ = {};
    }
    const bool held = paste_held(*app_);
    // No paste without Ctrl held at that moment.
    if (push_may_start && !ctrl_held_at_press && held && !was_held_) {
      fail("paste-without-ctrl", "a bare V started a file push");
    }
    was_held_ = held;
    // The remote PC has down only what the hands hold, and nothing while nothing reaches it.
    // Behind a held paste the operator's releases wait with the rest.
    if (!held) {
      const bool nothing_reaches =
          !app_->ui.control_enabled || !app_->window_focused || !app_->session;
      const char* why =
          nothing_reaches ? " while nothing reaches it" : ", not held by the operator";
      for (auto vk : remote_.keys) {
        if (nothing_reaches || !hands_give(vk)) {
          fail("stuck-key", "the remote PC has " + hex(vk) + " down" + why);
        }
      }
      for (int b = 0; b < 3; ++b) {
        if (remote_.buttons[b] && (nothing_reaches || !hands_.buttons[b])) {
          fail("stuck-button", "the remote PC has button " + std::to_string(b) + " down" + why);
        }
      }
      // What the hands still hold and the remote PC got stays down there.
      for (int k = 0; k < kKeyCount; ++k) {
        if (at_remote_.keys[k] && hands_.keys[k] && !remote_.keys.count(kKeys[k].vk)) {
          fail("let-go-while-held",
               std::string(kKeys[k].name) + " let go at the remote PC while still held");
        }
      }
      for (int b = 0; b < 3; ++b) {
        if (at_remote_.buttons[b] && hands_.buttons[b] && !remote_.buttons[b]) {
          fail("let-go-while-held",
               "button " + std::to_string(b) + " let go at the remote PC while still held");
        }
      }
    }
    // The GUI is told every release of a key it was given, and never believes a modifier held
    // that the hands have let go.
    for (SDL_Scancode code : gui_.keys) {
      bool still = false;
      for (int k = 0; k < kKeyCount; ++k) still |= kKeys[k].code == code && hands_.keys[k];
      if (!still) {
        fail("gui-key-stuck",
             std::string("the GUI believes ") + SDL_GetScancodeName(code) + " held");
      }
    }
    const Uint16 hand_mods = hands_.mods();
    for (Uint16 bits : {Uint16(KMOD_CTRL), Uint16(KMOD_SHIFT), Uint16(KMOD_ALT)}) {
      if ((gui_.mods & bits) && !(hand_mods & bits)) {
        fail("gui-modifier-stuck", "the GUI believes a modifier held that is not");
      }
    }
    // A letter goes where the operator's last click put the keyboard.
    const bool letter =
        typed_key && *typed_key >= kV && *typed_key != kEscape && s.kind == Step::Kind::KeyDown;
    if (letter && !extended_) {
      const bool to_remote = keys_to_ == Place::Picture && on_session() && app_->session &&
                             app_->ui.control_enabled && app_->window_focused && !overlay_open() &&
                             !panel_shown() && !held && !hands_.keys[kCtrl] &&
                             !hands_.keys[kAltRight];
      const std::string name = kKeys[*typed_key].name;
      if (to_remote && !typed_sent) {
        fail("key-lost", name + " typed after a click on the picture did not reach the remote PC");
      }
      if (keys_to_ == Place::ChatBox && typed_sent) {
        fail("key-misrouted", name + " typed into the chat box reached the remote PC");
      }
    }
    // The extended operator knows where every key goes: a letter typed for the remote PC reaches
    // it (or waits behind a held paste, or starts one); one typed for the chat box reaches the
    // GUI and nothing else; one typed into a window, or while nothing reaches the remote PC,
    // reaches no remote PC.
    if (letter && extended_) {
      const std::string name = kKeys[*typed_key].name;
      const std::string where = kDestNames[static_cast<int>(expect.dest)];
      switch (expect.dest) {
        case Dest::Remote:
          if (!typed_sent && !held) {
            fail("key-lost", name + " typed for the remote PC did not reach it");
          }
          break;
        case Dest::Behind:
        case Dest::Panel:
          break;
        case Dest::ChatBox:
          if (!typed_sent && !gui_.keys.count(kKeys[*typed_key].code)) {
            fail("key-lost", name + " typed into the chat box reached neither it nor the PC");
          }
          [[fallthrough]];
        case Dest::Window:
        case Dest::Nowhere:
          if (typed_sent) fail("key-misrouted", name + " typed for " + where + " reached the PC");
          break;
      }
    }
    // A click on the picture reaches the remote PC, or waits behind a held paste.
    if (expect.click && !sent_.clicked && !held) {
      fail("click-lost", "button " + std::to_string(expect.button) +
                             " pressed on the picture did not reach the remote PC");
    }
    return first;
  }

  ImGuiContext* context_;
  ModelGui gui_;
  Held hands_;
  Held at_remote_;  // per held key and button: the remote PC got its press
  Remote remote_;
  const bool extended_;
  std::function<void(int)> saved_exit_;
  StepSent sent_;
  // The extended operator's record of where the keys go: the chat box, or no field (the picture).
  enum class Focus { Picture, ChatBox } focus_ = Focus::Picture;
  bool chat_takes_when_free_ = false;      // the chat box showed while a key was held
  bool panel_after_focus_change_ = false;  // the panel shows on after a focus change ended its hold
  bool files_copied_ = false;              // the operator's last copy here was of files
  int turns_since_close_ = 1000;           // loop turns since the operator closed a window
  Instant closed_at_{};                    // the time of the turn that saw it close
  Instant last_turn_at_{};
  // The pointer is the picture's again after a window the operator closed: two turns and the
  // block's time have passed (with a turn's room: a window that closed with its screen may be
  // seen closed a turn later).
  bool window_block_over() const {
    return turns_since_close_ > static_cast<int>(kUiBlockTurns) + 1 &&
           last_turn_at_ >= closed_at_ + kUiBlockAfterClose + std::chrono::milliseconds(40);
  }
  bool outside_ = false;                   // the window heard the pointer leave
  bool ended_ = false;                     // the program ended
  // Per held key: the window saw its press (since the focus last came), and where it was meant.
  std::array<bool, kKeyCount> seen_{};
  std::array<Dest, kKeyCount> press_dest_{};
  // The V typed in this step is a paste of files under the operator's Ctrl.
  bool v_pastes_ = false;
  // The held right-Alt reached the remote PC as itself or as a Hangul tap.
  bool alt_right_resolved_ = false;
  bool alt_right_hangul_ = false;
  // Where the last left click put the keyboard (nothing known after other clicks).
  std::optional<Place> keys_to_ = Place::Picture;
  bool was_held_ = false;
  std::uint32_t gen_ = 0;
  int turn_count_ = 0;
};

std::optional<Failure> run_steps(const std::vector<Step>& steps, bool extended = false) {
  RandomizedRun run(extended);
  return run.run(steps);
}

// Shortens a failing step list while it still fails the same way (removal of ever smaller
// slices).
std::vector<Step> shorten(std::vector<Step> steps, const std::string& kind, bool extended) {
  auto fails = [&](const std::vector<Step>& s) {
    auto f = run_steps(s, extended);
    return f && f->kind == kind;
  };
  for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
    for (std::size_t at = 0; at < steps.size();) {
      std::vector<Step> fewer = steps;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at),
                  fewer.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, steps.size())));
      if (fails(fewer)) {
        steps = std::move(fewer);
      } else {
        at += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return steps;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Step lists the random operator found, shortened, on the viewer whose hands' state was kept in
// several places: each now keeps every rule.
TEST(HandsRandomized, TheShortenedFindingsKeepEveryRule) {
  using K = Step::Kind;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"Ctrl held as control goes off and on, let go after: the next V is a v",
       {{K::KeyDown, kCtrl},
        {K::ControlOff},
        {K::ControlOn},
        {K::KeyUp, kCtrl},
        {K::CopyFiles},
        {K::KeyDown, kV}}},
      {"Ctrl held through a session drop and the reconnection",
       {{K::KeyDown, kCtrl},
        {K::SessionDropped},
        {K::Reconnected},
        {K::CopyFiles},
        {K::KeyDown, kV}}},
      {"right-Alt down while control went off, pressed again once it is on",
       {{K::KeyDown, kAltRight},
        {K::ControlOn},
        {K::Turn},
        {K::ControlOff},
        {K::Turn},
        {K::KeyUp, kAltRight},
        {K::ControlOn},
        {K::KeyDown, kAltRight}}},
      {"Ctrl held on the picture, the chat box clicked, V typed there",
       {{K::KeyDown, kCtrl}, {K::ButtonDown, 0, Place::ChatBox}, {K::KeyDown, kV}}},
      {"Ctrl held while the panel of a held paste is cancelled",
       {{K::ButtonDown, 0, Place::Picture},
        {K::KeyDown, kCtrl},
        {K::ButtonUp, 0, Place::Picture},
        {K::CopyFiles},
        {K::KeyDown, kV},
        {K::Turn},
        {K::Turn},
        {K::PanelCancelled}}},
      {"a drag beside the panel of a paste whose push stalls",
       {{K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::Turn},
        {K::ButtonDown, 0, Place::Picture},
        {K::Turn},
        {K::PushStalled},
        {K::Turn},
        {K::Turn}}},
      {"Shift held while Escape closes the file manager",
       {{K::KeyDown, kShift}, {K::OpenOverlay, 2}, {K::KeyDown, kEscape}, {K::Turn}}},
      {"game mode: the press that starts the capture, and its release",
       {{K::GameMode}, {K::ButtonDown, 0, Place::Picture}, {K::ButtonUp, 0, Place::Picture}}},
      {"Ctrl still held when the files are ready",
       {{K::CopyFiles}, {K::KeyDown, kCtrl}, {K::KeyDown, kV}, {K::Turn}, {K::FilesReady}}},
      {"a click on the picture right after the chat box had the keys",
       {{K::ButtonDown, 0, Place::ChatBox},
        {K::ButtonUp, 0, Place::ChatBox},
        {K::ButtonDown, 0, Place::Picture},
        {K::KeyDown, kA}}},
      {"a key held as the focus leaves", {{K::KeyDown, kA}, {K::FocusOut}}},
      {"the chat box pressed and held while a transfer panel shows and goes, then a key",
       {{K::ButtonDown, 0, Place::Picture},
        {K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::FocusOut},
        {K::ButtonUp, 0, Place::Picture},
        {K::ButtonDown, 0, Place::ChatBox},
        {K::Turn},
        {K::Turn},
        {K::PushStalled},
        {K::ButtonDown, 1, Place::Picture},
        {K::Turn},
        {K::KeyDown, kA}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = run_steps(c.steps);
    EXPECT_FALSE(failure) << failure->kind << " at step " << failure->step << ": "
                          << failure->detail;
  }
}

// The extended operator: chat typing and controls that open nothing, drags let go outside after
// a pause, the helper's late and missing reports, the program's end with keys held, the focus
// changing under a held paste, panels closing by themselves, modifiers carried onto the picture,
// and its rules on where every key and click goes.

// The extended operator's short runs, as a person makes them, each held against every rule of
// where keys, clicks and releases go.
TEST(HandsRandomized, ShortRunsOfTheExtendedOperatorKeepEveryRule) {
  using K = Step::Kind;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"hi typed into the chat box, the clipboard switch clicked, x typed on the picture",
       {{K::ChatMessage},
        {K::KeyDown, kA},
        {K::KeyUp, kA},
        {K::ClickControl, 0},
        {K::ClickControl, 0},
        {K::Move, 0, Place::Picture},
        {K::KeyDown, kX}}},
      {"the chat box had the keys, the monitor button clicked, Ctrl+C on the picture",
       {{K::ChatMessage},
        {K::KeyDown, kA},
        {K::KeyUp, kA},
        {K::ClickControl, 1},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kC}}},
      {"the chat box opens on a customer's message while the picture has the keys",
       {{K::ButtonDown, 0, Place::Picture},
        {K::ButtonUp, 0, Place::Picture},
        {K::ChatMessage},
        {K::KeyDown, kC}}},
      {"a drag out of the window with the chat box holding the keys, let go after a pause",
       {{K::ChatMessage},
        {K::ButtonDown, 0, Place::Picture},
        {K::Move, 0, Place::Outside},
        {K::Wait, 500},
        {K::ButtonUp, 0, Place::Outside, 1},
        {K::Wait, 300},
        {K::ButtonDown, 0, Place::ChatBox},
        {K::ButtonUp, 0, Place::ChatBox},
        {K::KeyDown, kA}}},
      {"Ctrl held through control off and on, files pasted twice under it",
       {{K::ControlOff},
        {K::KeyDown, kCtrl},
        {K::ControlOn},
        {K::CopyFiles},
        {K::KeyDown, kV},
        {K::KeyUp, kV},
        {K::Turn},
        {K::FilesReady},
        {K::Turn},
        {K::KeyDown, kV}}},
      {"Ctrl pressed in the file manager, the window closed, files pasted on the picture",
       {{K::OpenOverlay, 2},
        {K::KeyDown, kCtrl},
        {K::CloseOverlayByClick},
        {K::Turn},
        {K::CopyFiles},
        {K::KeyDown, kV},
        {K::Turn},
        {K::Turn},
        {K::FilesReady},
        {K::Turn}}},
      {"right-Alt, another key within its 25 ms, the helper's report after",
       {{K::KeyDown, kAltRight},
        {K::KeyDown, kA},
        {K::KeyUp, kA},
        {K::HelperReport, 0},
        {K::KeyUp, kAltRight}}},
      {"right-Alt whose helper report comes 50 ms late",
       {{K::KeyDown, kAltRight}, {K::Wait, 50}, {K::HelperReport, 50}, {K::KeyUp, kAltRight}}},
      {"right-Alt then a click on the picture at once",
       {{K::KeyDown, kAltRight}, {K::ButtonDown, 0, Place::Picture}}},
      {"A held on the picture, the session ended from the dialog",
       {{K::KeyDown, kA}, {K::KeyRepeat, kA}, {K::EndByDialog}}},
      {"Ctrl and the left button held, the window closed",
       {{K::ButtonDown, 0, Place::Picture}, {K::KeyDown, kCtrl}, {K::CloseWindow}}},
      {"A held, SIGTERM", {{K::KeyDown, kA}, {K::Terminate}}},
      {"the focus out and in under a held paste, then a key and a click on the picture",
       {{K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::Turn},
        {K::Turn},
        {K::FocusOut},
        {K::FocusIn},
        {K::KeyUp, kV},
        {K::KeyUp, kCtrl},
        {K::KeyDown, kA},
        {K::KeyUp, kA},
        {K::ButtonDown, 0, Place::Picture}}},
      {"a click on the picture right after the paste's panel closed by itself",
       {{K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::Turn},
        {K::Turn},
        {K::FilesReady},
        {K::Turn},
        {K::ButtonDown, 0, Place::Picture}}},
      {"Shift pressed while the chat box has the keys, carried onto the picture by a click",
       {{K::ChatMessage},
        {K::KeyDown, kShift},
        {K::ButtonDown, 0, Place::Picture},
        {K::ButtonUp, 0, Place::Picture},
        {K::KeyDown, kX}}},
      // Found by the random runs of this operator:
      {"a press on the paste's panel, its push stalls, a click on the picture",
       {{K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::Turn},
        {K::Turn},
        {K::ButtonDown, 0, Place::Panel},
        {K::PushStalled},
        {K::ButtonUp, 0, Place::Outside, 1},
        {K::ButtonDown, 0, Place::Picture}}},
      {"the paste's panel shows with a click, the focus goes before the next turn",
       {{K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::Turn},
        {K::ButtonDown, 0, Place::Picture},
        {K::FocusOut},
        {K::ButtonUp, 0, Place::Picture},
        {K::ButtonDown, 0, Place::Picture}}},
      {"a press held on the toolbar while the chat box opens on a message, then a key",
       {{K::CopyFiles},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::ButtonDown, 0, Place::Toolbar},
        {K::Turn},
        {K::ChatMessage},
        {K::FilesReady},
        {K::KeyDown, kX}}},
      {"the chat box clicked as a transfer panel shows (the panel takes the press), the push "
       "stalls, a key",
       {{K::ChatMessage},
        {K::CopyFiles},
        {K::ButtonDown, 0, Place::Picture},
        {K::ButtonUp, 0, Place::Picture},
        {K::KeyDown, kCtrl},
        {K::KeyDown, kV},
        {K::Turn},
        {K::FocusOut},
        {K::ButtonDown, 0, Place::ChatBox},
        {K::Turn},
        {K::PushStalled},
        {K::KeyDown, kC}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = run_steps(c.steps, true);
    EXPECT_FALSE(failure) << failure->kind << " at step " << failure->step << ": "
                          << failure->detail;
  }
}

// Runs the seeds the environment asks for (QUONVEL_RANDOMIZED_FIRST_SEED, _SEEDS, _STEPS,
// _SURVEY) with one of the two operators.
void run_seeds(bool extended) {
  const std::uint64_t first = env_number("QUONVEL_RANDOMIZED_FIRST_SEED", 1);
  const std::uint64_t seeds = env_number("QUONVEL_RANDOMIZED_SEEDS", 5000);
  const int count = static_cast<int>(env_number("QUONVEL_RANDOMIZED_STEPS", 400));
  const std::uint64_t survey_level = env_number("QUONVEL_RANDOMIZED_SURVEY", 0);
  const bool survey = survey_level != 0;
  std::map<std::string, int> seen;
  for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
    const auto steps = generate(seed, count, extended);
    const auto failure = run_steps(steps, extended);
    if (!failure) continue;
    // A survey shows each kind of failure once (2: each kind and detail; 3: every seed).
    const std::string key = survey_level > 1 ? failure->kind + failure->detail : failure->kind;
    if (survey && seen[key]++ != 0 && survey_level < 3) continue;
    std::vector<Step> failing(steps.begin(),
                              steps.begin() + static_cast<std::ptrdiff_t>(failure->step));
    const auto shortened = shorten(failing, failure->kind, extended);
    trace_shortened = std::getenv("QUONVEL_RANDOMIZED_TRACE") != nullptr;
    const auto again = run_steps(shortened, extended);
    trace_shortened = false;
    ADD_FAILURE() << "seed " << seed << ": " << failure->kind << " at step " << failure->step
                  << " of " << steps.size() << ": " << failure->detail << "\nshortened to "
                  << shortened.size() << " steps"
                  << (again ? " (" + again->detail + ")" : std::string()) << ":\n"
                  << describe(shortened);
    if (!survey) return;
  }
  if (survey) {
    for (const auto& [kind, n] : seen) std::cout << kind << ": " << n << " seeds\n";
  }
}

// QUONVEL_RANDOMIZED_EXTENDED=1 runs only the extended operator, =0 only the first one.
bool operator_wanted(bool extended) {
  const char* v = std::getenv("QUONVEL_RANDOMIZED_EXTENDED");
  if (!v || !*v) return true;
  return (std::string(v) != "0") == extended;
}

TEST(HandsRandomized, EveryReleaseFollowsItsPressAndNothingStaysDown) {
  if (!operator_wanted(false)) GTEST_SKIP() << "the extended operator only";
  run_seeds(false);
}

TEST(HandsRandomized, EveryKeyAndClickGoesWhereTheOperatorMeantIt) {
  if (!operator_wanted(true)) GTEST_SKIP() << "the first operator only";
  run_seeds(true);
}

}  // namespace hands_randomized
}  // namespace quonvel::viewer::app
