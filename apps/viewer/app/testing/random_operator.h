#pragma once
// A random operator for the headless App: the places of the session screen, the keys and the
// steps a seed makes of them, a small model of the GUI as the key routing sees it, and what the
// remote PC's agent has down. Header only, for the randomized test of the hands
// (hands_randomized_test.cpp).

#include <SDL_events.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/input_msg.h"
#include "viewer/app/app.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app::hands_randomized {

using protocol::InputEvent;
using Tag = protocol::InputEventTag;

// ---- The operator's world: places, keys and steps

enum class Place : std::uint8_t { Picture, Toolbar, ChatBox, Panel, Outside };
constexpr const char* kPlaceNames[] = {"picture", "toolbar", "chat", "panel", "outside"};

// Window 1100 x 720; the picture fills it below a 40-pixel bar.
constexpr std::array<std::uint32_t, 4> kVideoRect{0, 40, 1100, 680};
const gui::Rect kToolbar{300, 0, 800, 36};
const gui::Rect kChatBox{760, 600, 1080, 700};
// The chat window around its box: its title along the top, its messages, its send button right
// of the box.
const gui::Rect kChatWindow{740, 380, 1095, 710};
const gui::Rect kPanel{400, 300, 700, 420};
const gui::Rect kWholeWindow{0, 0, 1100, 720};

inline std::pair<int, int> point_of(Place p) {
  switch (p) {
    case Place::Picture:
      return {200, 300};
    case Place::Toolbar:
      return {500, 20};
    case Place::ChatBox:
      return {900, 650};
    case Place::Panel:
      return {550, 360};
    case Place::Outside:
      break;
  }
  return {1300, 900};
}

struct KeyInfo {
  SDL_Scancode code;
  const char* name;
  std::uint16_t vk;
  Uint16 mod;  // the modifier bit it holds, 0 for none
};
const KeyInfo kKeys[] = {
    {SDL_SCANCODE_LCTRL, "LCtrl", 0xA2, KMOD_LCTRL},
    {SDL_SCANCODE_LSHIFT, "LShift", 0xA0, KMOD_LSHIFT},
    {SDL_SCANCODE_RALT, "RAlt", 0xA5, KMOD_RALT},
    {SDL_SCANCODE_V, "V", 0x56, 0},
    {SDL_SCANCODE_C, "C", 0x43, 0},
    {SDL_SCANCODE_A, "A", 0x41, 0},
    {SDL_SCANCODE_X, "X", 0x58, 0},
    {SDL_SCANCODE_ESCAPE, "Esc", 0x1B, 0},
};
constexpr int kKeyCount = static_cast<int>(std::size(kKeys));
constexpr int kCtrl = 0, kShift = 1, kAltRight = 2, kV = 3, kC = 4, kA = 5, kX = 6, kEscape = 7;

enum class Overlay : std::uint8_t { EndDialog, Settings, FileManager };
constexpr const char* kOverlayNames[] = {"end-dialog", "settings", "file-manager"};

struct Step {
  enum class Kind : std::uint8_t {
    KeyDown,
    KeyRepeat,
    KeyUp,
    ButtonDown,
    ButtonUp,
    Move,
    ControlOff,
    ControlOn,
    FocusOut,
    FocusIn,
    OpenOverlay,
    CloseOverlayByClick,
    CopyFiles,
    CopyText,
    FilesReady,
    PushStalled,
    PanelCancelled,
    GameMode,
    SessionDropped,
    Reconnected,
    Turn,
    // The extended operator's steps.
    ClickControl,     // a toolbar control that opens nothing: 0 the clipboard switch, 1 a monitor
    Wait,             // arg ms pass, the loop turning every 20 ms at most
    HelperReport,     // the keyboard helper reports a Hangul key, arg ms old
    ChatMessage,      // the customer writes: a closed chat window opens, its box takes the keys
    CloseChat,        // the chat window's close button
    ClickChatWindow,  // arg 0 its send button, 1 its messages, 2 its title dragged
    EndByDialog,      // 연결 종료, then 종료 in the dialog: the program ends
    CloseWindow,      // the window manager closes the window
    Terminate,        // SIGTERM (the window library makes it a quit request)
  };
  Kind kind;
  int arg = 0;  // the key, the button, the overlay, the control or the milliseconds
  Place place = Place::Picture;
  // A release outside the window: 0 the pointer's leave comes before it, 1 after it.
  int variant = 0;
};

inline bool ends_program(Step::Kind k) {
  return k == Step::Kind::EndByDialog || k == Step::Kind::CloseWindow || k == Step::Kind::Terminate;
}

inline std::string describe(const Step& s) {
  using K = Step::Kind;
  const char* place = kPlaceNames[static_cast<int>(s.place)];
  switch (s.kind) {
    case K::KeyDown:
      return std::string(kKeys[s.arg].name) + " down";
    case K::KeyRepeat:
      return std::string(kKeys[s.arg].name) + " repeat";
    case K::KeyUp:
      return std::string(kKeys[s.arg].name) + " up";
    case K::ButtonDown:
      return "button " + std::to_string(s.arg) + " down on " + place;
    case K::ButtonUp:
      return "button " + std::to_string(s.arg) + " up on " + place +
             (s.place == Place::Outside && s.variant ? " (leave after)" : "");
    case K::Move:
      return std::string("move to ") + place;
    case K::ControlOff:
      return "control off";
    case K::ControlOn:
      return "control on";
    case K::FocusOut:
      return "focus out";
    case K::FocusIn:
      return "focus in";
    case K::OpenOverlay:
      return std::string("open ") + kOverlayNames[s.arg];
    case K::CloseOverlayByClick:
      return "close the open window by a click";
    case K::CopyFiles:
      return "local files copied";
    case K::CopyText:
      return "text copied";
    case K::FilesReady:
      return "files ready";
    case K::PushStalled:
      return "push stalled";
    case K::PanelCancelled:
      return "panel cancelled";
    case K::GameMode:
      return "game mode switched";
    case K::SessionDropped:
      return "session dropped";
    case K::Reconnected:
      return "reconnected";
    case K::Turn:
      return "turn";
    case K::ClickControl:
      return s.arg == 0 ? "clipboard switch clicked" : "monitor button clicked";
    case K::Wait:
      return "wait " + std::to_string(s.arg) + " ms";
    case K::HelperReport:
      return "helper reports Hangul (" + std::to_string(s.arg) + " ms old)";
    case K::ChatMessage:
      return "customer's chat message";
    case K::CloseChat:
      return "chat window closed";
    case K::ClickChatWindow:
      return s.arg == 0   ? "chat window's send button clicked"
             : s.arg == 1 ? "chat window's messages clicked"
                          : "chat window dragged by its title";
    case K::EndByDialog:
      return "연결 종료, 종료";
    case K::CloseWindow:
      return "window closed";
    case K::Terminate:
      return "SIGTERM";
  }
  return "?";
}

inline std::string describe(const std::vector<Step>& steps) {
  std::ostringstream out;
  for (std::size_t i = 0; i < steps.size(); ++i)
    out << "  " << i + 1 << ". " << describe(steps[i]) << "\n";
  return out.str();
}

// The operator: what the hands hold now, which makes the steps that can follow.
struct Held {
  std::array<bool, kKeyCount> keys{};
  std::array<bool, 3> buttons{};
  bool any_button() const {
    return std::any_of(buttons.begin(), buttons.end(), [](bool b) { return b; });
  }
  bool any() const {
    return std::any_of(keys.begin(), keys.end(), [](bool k) { return k; }) ||
           std::any_of(buttons.begin(), buttons.end(), [](bool b) { return b; });
  }
  Uint16 mods() const {
    Uint16 m = 0;
    for (int k = 0; k < kKeyCount; ++k) {
      if (keys[k]) m |= kKeys[k].mod;
    }
    return m;
  }
};

// A short run of steps a person makes often, in one of its forms. Each script presses only keys
// and buttons the hands have free and lets go of them again.
inline void add_script(std::vector<Step>& steps, Held& hands, std::mt19937_64& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  using K = Step::Kind;
  auto key_free = [&](std::initializer_list<int> keys) {
    return std::none_of(keys.begin(), keys.end(), [&](int k) { return hands.keys[k]; });
  };
  if (hands.buttons[0]) return;
  auto click = [&](Place p) {
    steps.push_back({K::ButtonDown, 0, p});
    steps.push_back({K::ButtonUp, 0, p});
  };
  auto tap = [&](int key) {
    steps.push_back({K::KeyDown, key});
    steps.push_back({K::KeyUp, key});
  };
  switch (pick(8)) {
    case 0:
      // Typing in the chat box, then toolbar controls that open nothing, then keys on the
      // picture the pointer is over (no click there).
      if (!key_free({kA, kX, kC, kCtrl})) return;
      if (pick(2)) steps.push_back({K::ChatMessage});
      click(Place::ChatBox);
      tap(kA);
      for (int n = 1 + pick(2); n > 0; --n) steps.push_back({K::ClickControl, pick(2)});
      steps.push_back({K::Move, 0, Place::Picture});
      if (pick(2)) {
        tap(kX);
      } else {
        steps.push_back({K::KeyDown, kCtrl});
        tap(kC);
        steps.push_back({K::KeyUp, kCtrl});
      }
      break;
    case 1:
      // A drag out of the window, let go there after a pause, with a field focused or not;
      // then a click on the picture or the chat box, and a key.
      if (!key_free({kA})) return;
      if (pick(2)) {
        steps.push_back({K::ChatMessage});
        click(Place::ChatBox);
      }
      steps.push_back({K::ButtonDown, 0, Place::Picture});
      if (pick(2)) steps.push_back({K::Move, 0, Place::Picture});
      steps.push_back({K::Move, 0, Place::Outside});
      if (pick(4)) steps.push_back({K::Wait, 200 + pick(801)});
      steps.push_back({K::ButtonUp, 0, Place::Outside, pick(2)});
      if (pick(2)) steps.push_back({K::Wait, pick(300)});
      click(pick(3) ? Place::Picture : Place::ChatBox);
      tap(kA);
      break;
    case 2: {
      // A right-Alt tap whose helper report comes early, late or never; another key or a click
      // within its 25 ms, or neither.
      if (!key_free({kAltRight, kA})) return;
      steps.push_back({K::KeyDown, kAltRight});
      const int next = pick(3);
      if (next == 0) tap(kA);
      if (next == 1) click(Place::Picture);
      const int report = pick(3);
      if (report == 0) {
        steps.push_back({K::Wait, 2 + pick(15)});
        steps.push_back({K::HelperReport, pick(5)});
        steps.push_back({K::Turn});
      } else if (report == 1) {
        const int late = 26 + pick(125);
        steps.push_back({K::Wait, late});
        steps.push_back({K::HelperReport, late});
      } else {
        steps.push_back({K::Wait, pick(100)});
      }
      steps.push_back({K::KeyUp, kAltRight});
      steps.push_back({K::Turn});
      break;
    }
    case 3:
      // The focus goes and comes back while a paste is held; then a key and a click.
      if (!key_free({kCtrl, kV, kA})) return;
      steps.push_back({K::CopyFiles});
      steps.push_back({K::KeyDown, kCtrl});
      steps.push_back({K::KeyDown, kV});
      steps.push_back({K::Turn});
      steps.push_back({K::Turn});
      steps.push_back({K::FocusOut});
      if (pick(2)) steps.push_back({K::Wait, pick(300)});
      steps.push_back({K::FocusIn});
      steps.push_back({K::KeyUp, kV});
      steps.push_back({K::KeyUp, kCtrl});
      if (pick(2)) tap(kA);
      click(Place::Picture);
      tap(kA);
      break;
    case 4:
      // The panel of a held paste closes by itself; clicks on the picture right after.
      if (!key_free({kCtrl, kV})) return;
      steps.push_back({K::CopyFiles});
      steps.push_back({K::KeyDown, kCtrl});
      tap(kV);
      steps.push_back({K::KeyUp, kCtrl});
      steps.push_back({K::Turn});
      steps.push_back({K::Turn});
      steps.push_back({pick(3) ? K::FilesReady : K::PushStalled});
      steps.push_back({K::Turn});
      if (pick(2)) steps.push_back({K::Wait, pick(150)});
      click(Place::Picture);
      if (pick(2)) click(Place::Picture);
      break;
    case 5: {
      // A modifier pressed while the chat box has the keys, carried onto the picture by a click.
      static constexpr int kModifiers[] = {kShift, kCtrl, kAltRight};
      const int mod = kModifiers[pick(3)];
      if (!key_free({mod, kA, kX})) return;
      steps.push_back({K::ChatMessage});
      click(Place::ChatBox);
      steps.push_back({K::KeyDown, mod});
      if (mod == kAltRight) steps.push_back({K::Wait, 30 + pick(50)});
      click(Place::Picture);
      tap(pick(2) ? kA : kX);
      steps.push_back({K::KeyUp, mod});
      break;
    }
    case 6:
      // Ctrl held on the picture through control off and on, two pastes of files under it.
      if (!key_free({kCtrl, kV})) return;
      steps.push_back({K::ControlOff});
      steps.push_back({K::KeyDown, kCtrl});
      steps.push_back({K::ControlOn});
      steps.push_back({K::CopyFiles});
      for (int n = 0; n < 2; ++n) {
        tap(kV);
        steps.push_back({K::Turn});
        steps.push_back({K::Turn});
        steps.push_back({K::FilesReady});
        steps.push_back({K::Turn});
      }
      steps.push_back({K::KeyUp, kCtrl});
      break;
    default:
      // Ctrl pressed while the file manager has the keys, the window closed, V on the picture.
      if (!key_free({kCtrl, kV, kEscape})) return;
      steps.push_back({K::OpenOverlay, 2});
      steps.push_back({K::KeyDown, kCtrl});
      if (pick(2)) {
        steps.push_back({K::CloseOverlayByClick});
      } else {
        tap(kEscape);
      }
      for (int n = pick(4); n > 0; --n) steps.push_back({K::Turn});
      steps.push_back({K::CopyFiles});
      tap(kV);
      steps.push_back({K::Turn});
      steps.push_back({K::FilesReady});
      steps.push_back({K::Turn});
      steps.push_back({K::KeyUp, kCtrl});
      break;
  }
}

// `extended`: the operator also types in the chat box and clicks controls that open nothing,
// waits, gets the keyboard helper's reports, makes the short runs of add_script, and ends some
// seeds by ending the program with keys and buttons held.
inline std::vector<Step> generate(std::uint64_t seed, int count, bool extended = false) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  using K = Step::Kind;
  std::vector<Step> steps;
  Held hands;
  while (static_cast<int>(steps.size()) < count) {
    if (extended && pick(100) < 6) {
      add_script(steps, hands, rng);
      continue;
    }
    const int roll = pick(100);
    Step s{K::Turn};
    if (roll < 30) {
      // Keys, Ctrl and V most of all.
      int key = pick(3) == 0 ? (pick(2) ? kCtrl : kV) : pick(kKeyCount);
      if (hands.keys[key]) {
        s = {pick(4) == 0 ? K::KeyRepeat : K::KeyUp, key};
        if (s.kind == K::KeyUp) hands.keys[key] = false;
      } else {
        s = {K::KeyDown, key};
        hands.keys[key] = true;
      }
    } else if (roll < 46) {
      const int button = pick(4) == 0 ? pick(3) : 0;
      // A press lands inside the window; a release wherever the pointer went.
      if (hands.buttons[button]) {
        s = {K::ButtonUp, button, static_cast<Place>(pick(5))};
        if (extended && s.place == Place::Outside) s.variant = pick(2);
        hands.buttons[button] = false;
      } else {
        s = {K::ButtonDown, button, static_cast<Place>(pick(4))};
        hands.buttons[button] = true;
      }
    } else if (roll < 52) {
      s = {K::Move, 0, static_cast<Place>(pick(5))};
    } else if (roll < 70) {
      s = {K::Turn};
    } else if (extended && roll < 76) {
      static constexpr K kMore[] = {K::ClickControl, K::ClickControl,   K::Wait,
                                    K::Wait,         K::HelperReport,   K::ChatMessage,
                                    K::CloseChat,    K::ClickChatWindow};
      s = {kMore[pick(static_cast<int>(std::size(kMore)))], pick(2)};
      if (s.kind == K::ClickChatWindow) s.arg = pick(3);
      if (s.kind == K::Wait) s.arg = pick(400);
      if (s.kind == K::HelperReport) s.arg = pick(200);
    } else {
      static constexpr K kOthers[] = {
          K::ControlOff,          K::ControlOn,   K::FocusOut,       K::FocusIn,  K::OpenOverlay,
          K::CloseOverlayByClick, K::CopyFiles,   K::CopyFiles,      K::CopyText, K::FilesReady,
          K::FilesReady,          K::PushStalled, K::PanelCancelled, K::GameMode, K::SessionDropped,
          K::Reconnected,         K::FocusIn,     K::ControlOn};
      s = {kOthers[pick(static_cast<int>(std::size(kOthers)))], pick(3)};
    }
    steps.push_back(s);
  }
  // Some seeds end the program while keys and buttons are held: from the end dialog, by the
  // window's close or by SIGTERM.
  if (extended && pick(2) == 0) {
    if (!hands.keys[kA]) {
      steps.push_back({K::KeyDown, kA});
      steps.push_back({K::KeyRepeat, kA});
    }
    if (!hands.keys[kCtrl] && pick(2)) steps.push_back({K::KeyDown, kCtrl});
    if (!hands.buttons[0] && pick(2)) steps.push_back({K::ButtonDown, 0, Place::Picture});
    static constexpr K kEnds[] = {K::EndByDialog, K::CloseWindow, K::Terminate};
    steps.push_back({kEnds[pick(3)]});
    return steps;
  }
  // In the end the operator lets go of everything and the loop runs on.
  for (int k = 0; k < kKeyCount; ++k) {
    if (hands.keys[k]) steps.push_back({K::KeyUp, k});
  }
  for (int b = 0; b < 3; ++b) {
    if (hands.buttons[b]) steps.push_back({K::ButtonUp, b, Place::Picture});
  }
  return steps;
}

// ---- The GUI as the routing sees it

class ModelGui final : public GuiEventSink {
 public:
  GuiEventResult process(const SDL_Event& e) override {
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      const bool down = e.type == SDL_KEYDOWN;
      if (down) {
        keys.insert(e.key.keysym.scancode);
      } else {
        keys.erase(e.key.keysym.scancode);
      }
      // The toolkit takes its modifiers from each key event it is given.
      mods = e.key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT);
      if (down && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) escape_pressed = true;
    }
    if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
      const float x = static_cast<float>(e.button.x), y = static_cast<float>(e.button.y);
      click = chat_shown && chat_box.contains(x, y) && !overlay_captures ? Click::OnField
              : showing_rules && chat_shown && chat_window.contains(x, y) && !overlay_captures
                  ? Click::OnWindow
                  : Click::Elsewhere;
    }
    // The toolkit forgets its keys when the window loses the focus.
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
      keys.clear();
      mods = 0;
    }
    return {false, chat_reported, false};
  }

  // One pass: a click moves the chat box's keyboard focus, and the toolkit reports it as the pass
  // ends. The box takes the keyboard when it first shows (under a window too), and loses it when
  // it is hidden; a window over the picture that takes the input only holds it while it shows (a
  // panel that closes by itself gives the box its keys back), and one that shows in the pass that
  // takes a click on the box keeps the box from it.
  //
  // The box showing for the first time takes the keyboard only when the program lets it
  // (`take_on_showing`); a press on the chat window off the box takes it from the box for the
  // press, and the box has it back once the program's record gives it the keys (`keys_to_box`:
  // the box takes the keyboard back in a pass that takes no press).
  void pass() {
    if (click == Click::OnField && overlay_captures) click = Click::Elsewhere;
    if (click == Click::OnWindow && overlay_captures) click = Click::Elsewhere;
    if (click != Click::None) window_pressed = click == Click::OnWindow;
    if (click == Click::OnField) chat_focused = true;
    if (click == Click::Elsewhere || click == Click::OnWindow) chat_focused = false;
    if (showing_rules) {
      if (chat_shown && !chat_was_shown) chat_focused = take_on_showing;
      if (chat_shown && chat_was_shown && click == Click::None && keys_to_box &&
          !overlay_captures) {
        chat_focused = true;
      }
      if (!chat_shown) chat_focused = false;
    }
    chat_was_shown = chat_shown;
    click = Click::None;
    chat_reported = chat_focused;
  }

  enum class Click { None, OnField, OnWindow, Elsewhere };
  std::set<SDL_Scancode> keys;
  Uint16 mods = 0;
  bool chat_focused = false;   // the field has the keyboard
  bool chat_reported = false;  // what the toolkit says
  bool escape_pressed = false;
  bool overlay_captures = false;
  bool chat_shown = true;
  gui::Rect chat_box = kChatBox;  // where the box is drawn
  gui::Rect chat_window = kChatWindow;
  bool chat_was_shown = false;
  bool window_pressed = false;  // the last left press was on the chat window, off its box
  bool take_on_showing = true;  // the program lets the box take the keys as it first shows
  bool keys_to_box = false;     // the program's record gives the box the keys
  // The chat window opens and closes, and windows over the picture take the box's keyboard (the
  // first operator's model had the box always shown and kept its focus under windows).
  bool showing_rules = false;
  Click click = Click::None;
};

// ---- The remote PC as its agent sees it

struct Remote {
  std::set<std::uint16_t> keys;
  std::array<bool, 3> buttons{};
};

constexpr std::array<std::uint16_t, 11> kModifierBurst = {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1,
                                                          0x5B, 0x5C, 0x10, 0x11, 0x12};

// The indexes of the events that form an 11-modifier release (focus change, overlay close): a
// run of KeyUps in that order, with the Windows keys (never held here) in it; an overlay's end
// leaves out those still held.
inline std::vector<bool> burst_marks(const std::vector<InputEvent>& events) {
  std::vector<bool> marks(events.size(), false);
  auto order = [](const InputEvent& e) -> int {
    if (e.tag != static_cast<std::uint8_t>(Tag::KeyUp)) return -1;
    const auto* at = std::find(kModifierBurst.begin(), kModifierBurst.end(), e.vk);
    return at == kModifierBurst.end() ? -1 : static_cast<int>(at - kModifierBurst.begin());
  };
  for (std::size_t i = 0; i < events.size();) {
    std::size_t end = i;
    int last = -1;
    bool windows_keys = false;
    while (end < events.size() && order(events[end]) > last) {
      last = order(events[end]);
      windows_keys |= events[end].vk == 0x5B || events[end].vk == 0x5C;
      ++end;
    }
    if (end - i >= 5 && windows_keys) {
      for (std::size_t j = i; j < end; ++j) marks[j] = true;
    }
    i = std::max(end, i + 1);
  }
  return marks;
}

// Whether a Ctrl+V of the operator is being held back for files (its V not yet typed).
inline bool paste_held(const App& app) { return app.ctrl_v_held; }

}  // namespace quonvel::viewer::app::hands_randomized
