// A seeded random operator on a headless App: keys and buttons pressed and released over the
// picture, the toolbar, the chat box, the transfer panel and outside the window, mixed with
// control switched off and on, the focus leaving and coming back, the end dialog, the settings
// and the file manager opened and closed, Ctrl+V of local files whose push ends ready, stalled
// or cancelled, game mode, the session dropped and taken up again, and the loop's turns. After
// every step the test holds what the remote PC got (read from the session's input channel) and
// what the GUI was told against what the operator's hands do.
//
// The GUI is a small model of the real one: it keeps the keys it was given and the modifiers of
// the last key event it saw (as the toolkit's key handling does), and the chat box takes or
// loses the keyboard with the passes after a click (a field's loss shows one pass late, as the
// toolkit reports it). Like the event loop, a click is taken by a pass before the events after
// it are routed.
//
// QUONVEL_RANDOMIZED_SEEDS=n runs n seeds (QUONVEL_RANDOMIZED_FIRST_SEED the first one) and
// QUONVEL_RANDOMIZED_STEPS the steps of each; QUONVEL_RANDOMIZED_SURVEY=1 runs on past failures
// and prints each kind of failure once, with its seed and shortened steps.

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
#include "viewer/app/session_frame.h"
#include "viewer/app/session_supervision.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/testing/random_operator.h"
#include "viewer/app/window_events.h"
#include "viewer/app/worker_results.h"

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

class RandomizedRun : public testing::HeadlessAppTest {
 public:
  RandomizedRun()
      : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}), context_(ImGui::CreateContext()) {}
  ~RandomizedRun() override { ImGui::DestroyContext(context_); }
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
    keys_to_.reset();
    if (!app_->window_focused) route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
    route(motion_event(place));
    route(button_event(0, true, place));
    pass();
    route(button_event(0, false, place));
    return true;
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
    if (!app_->ui.chat_hidden) rects.push_back(kChatBox);
    if (panel_shown()) rects.push_back(kPanel);
    if (app_->ui.end_dialog_open) rects.push_back(kWholeWindow);
    gui_.overlay_captures = overlay_open() || panel_shown();
    gui_.chat_shown = on_session() && !app_->ui.chat_hidden;
  }

  // A pass of the GUI: what it decided from the events it took.
  void pass() {
    copy_clip_transfer_status(*app_);
    if (std::exchange(gui_.escape_pressed, false)) {
      // Escape closes the window on top.
      auto& ui = app_->ui;
      if (ui.end_dialog_open) {
        ui.end_dialog_open = false;
      } else if (ui.settings_open) {
        ui.settings_open = false;
      } else if (ui.fm_open) {
        ui.fm_open = false;
      }
    }
    gui_.pass();
    // What the toolkit reports of its fields, as the routing reads it.
    ImGui::GetIO().WantTextInput = gui_.chat_reported;
    lay_out();
  }

  // One turn of the event loop after the events read: the frame, the idle step, the key routes.
  void turn() {
    clock_.advance(std::chrono::milliseconds(5 + turn_count_++ % 30));
    if (app_->session && app_->session->last_receive) {
      app_->session->last_receive->set(clock_.steady_now());
    }
    pass();
    (void)run_idle_step(*app_);
    settle_key_routes(*app_, &gui_);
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
    const bool ctrl_held_at_press = hands_.keys[kCtrl];
    bool push_may_start = false;
    std::optional<int> typed_key;
    switch (s.kind) {
      case K::KeyDown:
        if (hands_.keys[s.arg]) return std::nullopt;
        hands_.keys[s.arg] = true;
        // Another window has the keyboard: this one sees nothing of it.
        if (!app_->window_focused) break;
        route(key_event(s.arg, true, false));
        typed_key = s.arg;
        push_may_start = s.arg == kV;
        break;
      case K::KeyRepeat:
        if (!hands_.keys[s.arg] || !app_->window_focused) return std::nullopt;
        route(key_event(s.arg, true, true));
        break;
      case K::KeyUp:
        if (!hands_.keys[s.arg]) return std::nullopt;
        hands_.keys[s.arg] = false;
        at_remote_.keys[s.arg] = false;
        if (app_->window_focused) route(key_event(s.arg, false, false));
        break;
      case K::ButtonDown: {
        if (hands_.buttons[s.arg] || s.place == Place::Outside) return std::nullopt;
        hands_.buttons[s.arg] = true;
        // (A captured pointer stays on the picture.)
        const bool captured = app_->pointer_captured;
        // A click on the window brings it the focus.
        if (!app_->window_focused) route(window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
        route(motion_event(s.place));
        route(button_event(s.arg, true, s.place));
        if (s.arg == 0 && !captured) {
          // (Right after a window over the picture closed, presses are the interface's.)
          const bool layer =
              overlay_open() || panel_shown() || !on_session() || app_->ui_block_countdown != 0;
          keys_to_.reset();
          if (s.place == Place::ChatBox && !layer) keys_to_ = Place::ChatBox;
          if (s.place == Place::Picture && !layer) keys_to_ = Place::Picture;
        }
        // The loop lets a pass take a click before it reads on.
        pass();
        break;
      }
      case K::ButtonUp:
        if (!hands_.buttons[s.arg]) return std::nullopt;
        hands_.buttons[s.arg] = false;
        at_remote_.buttons[s.arg] = false;
        if (s.place == Place::Outside) route(window_event(SDL_WINDOWEVENT_LEAVE));
        route(motion_event(s.place));
        route(button_event(s.arg, false, s.place));
        pass();
        break;
      case K::Move:
        route(motion_event(s.place));
        break;
      case K::ControlOff:
      case K::ControlOn:
        // The toolbar's switch, clicked: the pass switches it, the idle step follows.
        if (!click_on(Place::Toolbar)) return std::nullopt;
        app_->ui.control_enabled = s.kind == K::ControlOn;
        if (s.kind == K::ControlOff) at_remote_ = {};
        turn();
        break;
      case K::FocusOut:
        if (!app_->window_focused) return std::nullopt;
        route(window_event(SDL_WINDOWEVENT_FOCUS_LOST));
        at_remote_ = {};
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
        turn();
        break;
      }
      case K::CloseOverlayByClick: {
        if (!overlay_open() || !click_on(Place::Panel)) return std::nullopt;
        auto& ui = app_->ui;
        ui.end_dialog_open = ui.settings_open = ui.fm_open = false;
        turn();
        break;
      }
      case K::CopyFiles:
      case K::CopyText:
        if (auto* c = clip()) {
          c->files_on_offer.store(s.kind == K::CopyFiles);
          c->remote_owns_clipboard.store(false);
        }
        break;
      case K::FilesReady:
        end_push(true, false);
        break;
      case K::PushStalled:
        end_push(false, true);
        break;
      case K::PanelCancelled:
        if (!panel_shown() || !click_on(Place::Panel)) return std::nullopt;
        cancel_clip_transfer(*app_, app_->ui.clip_transfer->transfer_id);
        end_push(false, false);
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
        break;
      case K::Reconnected:
        if (app_->session) return std::nullopt;
        connect();
        break;
      case K::Turn:
        turn();
        break;
    }
    return check(s, ctrl_held_at_press, push_may_start, typed_key);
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

  // Reads what the step sent and holds it, the GUI and the hands against each other. The first
  // failure not looked past is returned; every event is taken in all the same.
  std::optional<Failure> check(const Step& s, bool ctrl_held_at_press, bool push_may_start,
                               std::optional<int> typed_key) {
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
      std::cout << " | gui keys " << gui_.keys.size() << " mods " << gui_.mods << "\n";
    }
    const auto burst = burst_marks(events);
    bool typed_sent = false;
    std::set<std::uint16_t> keys_down_sent;
    std::array<bool, 3> buttons_down_sent{};
    auto hex = [](std::uint16_t vk) {
      std::ostringstream d;
      d << "0x" << std::hex << vk;
      return d.str();
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
      const InputEvent& e = events[i];
      switch (static_cast<Tag>(e.tag)) {
        case Tag::KeyDown: {
          // A paste types its V right behind its own Ctrl.
          const bool pastes_v = i > 0 &&
                                events[i - 1].tag == static_cast<std::uint8_t>(Tag::KeyDown) &&
                                events[i - 1].vk == kVkControl;
          const bool remote_ctrl =
              remote_.keys.count(0xA2) || remote_.keys.count(0xA3) || remote_.keys.count(0x11);
          if (e.vk == kVkV && typed_key == kV && !hands_.keys[kCtrl] && !pastes_v && remote_ctrl) {
            fail("ctrl-v-without-ctrl",
                 "a V reached the remote PC under a Ctrl the operator does not hold");
          }
          if (e.vk == kVkControl && (remote_.keys.count(0xA2) || remote_.keys.count(0xA3))) {
            fail("second-ctrl",
                 "a paste pressed Ctrl 0x11 while the remote PC already had Ctrl down");
          }
          remote_.keys.insert(e.vk);
          if (typed_key && e.vk == kKeys[*typed_key].vk) typed_sent = true;
          keys_down_sent.insert(e.vk);
          break;
        }
        case Tag::KeyUp:
          if (!remote_.keys.erase(e.vk) && !burst[i]) {
            fail("release-without-press", "KeyUp " + hex(e.vk) + " with no KeyDown");
          }
          break;
        case Tag::MouseDown:
          if (e.button < 3) {
            remote_.buttons[e.button] = true;
            buttons_down_sent[e.button] = true;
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
    // A held key or button the remote PC got in this step, and still has down at its end, is the
    // hands' there (right-Alt after its wait, a press that waited behind a paste; a paste's own V
    // goes up again at once).
    for (int k = 0; k < kKeyCount; ++k) {
      const std::uint16_t vk = kKeys[k].vk;
      if (hands_.keys[k] && keys_down_sent.count(vk) && remote_.keys.count(vk)) {
        at_remote_.keys[k] = true;
      }
    }
    for (int b = 0; b < 3; ++b) {
      if (hands_.buttons[b] && buttons_down_sent[b] && remote_.buttons[b]) {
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
    if (typed_key && *typed_key >= kV && *typed_key != kEscape && s.kind == Step::Kind::KeyDown) {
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
    return first;
  }

  ImGuiContext* context_;
  ModelGui gui_;
  Held hands_;
  Held at_remote_;  // per held key and button: the remote PC got its press
  Remote remote_;
  // Where the last left click put the keyboard (nothing known after other clicks).
  std::optional<Place> keys_to_ = Place::Picture;
  bool was_held_ = false;
  std::uint32_t gen_ = 0;
  int turn_count_ = 0;
};

std::optional<Failure> run_steps(const std::vector<Step>& steps) {
  RandomizedRun run;
  return run.run(steps);
}

// Shortens a failing step list while it still fails the same way (removal of ever smaller
// slices).
std::vector<Step> shorten(std::vector<Step> steps, const std::string& kind) {
  auto fails = [&](const std::vector<Step>& s) {
    auto f = run_steps(s);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto failure = run_steps(c.steps);
    EXPECT_FALSE(failure) << failure->kind << " at step " << failure->step << ": "
                          << failure->detail;
  }
}

TEST(HandsRandomized, EveryReleaseFollowsItsPressAndNothingStaysDown) {
  const std::uint64_t first = env_number("QUONVEL_RANDOMIZED_FIRST_SEED", 1);
  const std::uint64_t seeds = env_number("QUONVEL_RANDOMIZED_SEEDS", 5000);
  const int count = static_cast<int>(env_number("QUONVEL_RANDOMIZED_STEPS", 400));
  const std::uint64_t survey_level = env_number("QUONVEL_RANDOMIZED_SURVEY", 0);
  const bool survey = survey_level != 0;
  std::map<std::string, int> seen;
  for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
    const auto steps = generate(seed, count);
    const auto failure = run_steps(steps);
    if (!failure) continue;
    // A survey shows each kind of failure once (2: each kind and detail).
    const std::string key = survey_level > 1 ? failure->kind + failure->detail : failure->kind;
    if (survey && seen[key]++ != 0) continue;
    std::vector<Step> failing(steps.begin(),
                              steps.begin() + static_cast<std::ptrdiff_t>(failure->step));
    const auto shortened = shorten(failing, failure->kind);
    trace_shortened = std::getenv("QUONVEL_RANDOMIZED_TRACE") != nullptr;
    const auto again = run_steps(shortened);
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

}  // namespace hands_randomized
}  // namespace quonvel::viewer::app
