#include "viewer/app/input_forwarding.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "viewer/app/key_map.h"

namespace quonvel::viewer::app {

using protocol::InputEvent;

namespace {

// Released in this order on focus changes and at the end of an overlay's capture.
constexpr std::array<std::uint16_t, 11> kHeldModifiers = {0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1,
                                                          0x5B, 0x5C, 0x10, 0x11, 0x12};
constexpr std::uint64_t kImeReportMaxAgeMs = 150;
// How long a Hangul or Hanja press waits for its helper report, and how old a report may be to
// be the report of the press now handled (the helper's link is slow on a busy machine).
constexpr std::chrono::milliseconds kImeReportWait{1000};

bool control_on(const App& app) { return app.ui.control_enabled; }

// The remote cursor's place and visibility from the session's view state.
std::pair<std::pair<float, float>, bool> remote_cursor(const App& app) {
  if (!app.session || !app.session->view) return {app.pointer_video, true};
  return app.session->view->with([](const pipeline::SessionViewState& v) {
    return std::pair{
        std::pair{std::clamp(v.cursor_x, 0.0f, 1.0f), std::clamp(v.cursor_y, 0.0f, 1.0f)},
        v.cursor_visible};
  });
}

std::optional<WindowRect> video_window_rect(const App& app) {
  auto [x, y, w, h] = app.video_rect;
  if (w == 0 || h == 0) {
    if (!app.window) return std::nullopt;
    auto [iw, ih] = app.window->inner_size();
    if (iw <= 0 || ih <= 0) return std::nullopt;
    return WindowRect{0, 0, iw, ih};
  }
  return WindowRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                    static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

void send_button(App& app, std::uint8_t button, bool pressed, std::pair<float, float> at) {
  app.last_input_at = app.now();
  app.send_input(pressed ? InputEvent::mouse_down(button, at.first, at.second)
                         : InputEvent::mouse_up(button, at.first, at.second));
}

// While the transfer panel of the operator's paste is the only layer taking input, the operator's
// input on the remote screen reaches it (behind the hold while that lasts) rather than being
// dropped.
bool pointer_waits_behind_paste(const App& app) {
  return paste_panel_alone(app) && !app.ui.end_dialog_open;
}

bool on_picture(const App& app, double x, double y) {
  const auto [vx, vy, vw, vh] = app.video_rect;
  return vw != 0 && vh != 0 && x >= vx && x < double(vx) + vw && y >= vy && y < double(vy) + vh;
}

// A modal layer's backdrop: a rectangle over the whole picture.
bool covers_picture(const App& app, const gui::Rect& r) {
  const auto [vx, vy, vw, vh] = app.video_rect;
  return vw != 0 && vh != 0 && r.min_x <= float(vx) && r.min_y <= float(vy) &&
         r.max_x >= float(vx + vw) && r.max_y >= float(vy + vh);
}

bool gui_has_a_button(const App& app) { return app.hands.gui_has_a_button(); }

// A Ctrl+V for the remote screen waits only while our clipboard offers files of this PC: the
// clipboard thread pushes them first. Text, images and a file set the remote side offered are
// already on the remote PC's clipboard, so the paste goes at once.
bool ctrl_v_held_back(const App& app, std::uint16_t vk) {
  if (vk != kVkV || !app.ctrl_down() || !control_on(app)) return false;
  if (!(app.ui.clipboard_shared && app.ui.cap_clipboard) || !app.session) return false;
  const auto& clip = app.session->handle.clip_shared;
  return clip && clip->files_on_offer.load() && !clip->remote_owns_clipboard.load();
}

using Tag = protocol::InputEventTag;

Tag tag_of(const InputEvent& event) { return static_cast<Tag>(event.tag); }

// Hands an event to the session's input channel: from here on it is the remote PC's.
// A release goes out only for a press the remote PC got, and only once.
void deliver(App& app, const InputEvent& event) {
  if (!app.session || !app.hands.may_send(event)) return;
  (void)app.session->handle.input_tx.send(event);
  app.hands.sent(event);
}

// Puts an event in a queue of input that waits. Pointer moves in a row only matter for where the
// pointer ends up, so the latest replaces the one before it.
void queue_event(std::vector<InputEvent>& queue, const InputEvent& event) {
  if (tag_of(event) == Tag::MouseMove && !queue.empty() && tag_of(queue.back()) == Tag::MouseMove) {
    queue.back() = event;
    return;
  }
  queue.push_back(event);
}

void queue_behind_paste(App& app, const InputEvent& event) {
  queue_event(app.input_behind_paste, event);
}

bool pointer_input(const InputEvent& event) {
  switch (tag_of(event)) {
    case Tag::MouseMove:
    case Tag::MouseDown:
    case Tag::MouseUp:
    case Tag::Wheel:
    case Tag::RelativeMove:
      return true;
    default:
      return false;
  }
}

// The pointer input that waited for a held-back right-Alt press goes now, in its order.
void send_input_behind_alt_right(App& app) {
  for (const InputEvent& event : std::exchange(app.input_behind_alt_right, {})) {
    app.send_input(event);
  }
}

// A held-back right-Alt press that will not go out (the focus changed, the overlay that took
// the keys closed): the pointer input behind it goes all the same.
void end_alt_right_wait(App& app) {
  app.deferred_alt_right_at.reset();
  send_input_behind_alt_right(app);
}

// Whether the helper's last IME report is one no key has taken yet, and recent enough to be
// the report of the right-Alt press now handled.
bool fresh_ime_report(const App& app, std::uint64_t count) {
  const std::uint64_t stamp = app.helper_ime->stamp_ms.load();
  const std::uint64_t now_ms = helper_clock_ms(app);
  const std::uint64_t age = now_ms > stamp ? now_ms - stamp : 0;
  return count != 0 && count != app.ime_count_seen && age <= kImeReportMaxAgeMs;
}

// The helper reports a Hangul or Hanja key press through its own link, so its report may come
// before the window's key event of the same press, after it (on a busy machine), or never (the
// helper not running, the key pressed while another program had the focus). The window's press
// is the one that counts: each one taps the key once. A report that came after its press was
// handled is taken by that press here, so that it turns no later right Alt into the IME key.
void pair_late_ime_reports(App& app) {
  auto& presses = app.ime_presses_unreported;
  const Instant now = app.now();
  std::erase_if(presses, [&](const auto& p) { return now - p.second > kImeReportWait; });
  const std::uint64_t count = app.helper_ime->count.load(std::memory_order_acquire);
  while (!presses.empty() && count > app.ime_count_seen) {
    ++app.ime_count_seen;
    presses.erase(presses.begin());
  }
}

// A press of the Hangul or Hanja key itself (not a right Alt): one tap, whatever the helper
// reports; its auto-repeats send nothing.
void take_ime_key_press(App& app, std::uint16_t vk, bool repeat) {
  if (repeat) return;
  pair_late_ime_reports(app);
  const std::uint64_t count = app.helper_ime->count.load(std::memory_order_acquire);
  const std::uint64_t stamp = app.helper_ime->stamp_ms.load();
  const std::uint64_t now_ms = helper_clock_ms(app);
  const bool early_report =
      count > app.ime_count_seen && app.helper_ime->vk.load() == vk &&
      (now_ms > stamp ? now_ms - stamp : 0) <=
          static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(kImeReportWait).count());
  if (early_report) {
    app.ime_count_seen = count;
  } else {
    app.ime_presses_unreported.emplace_back(vk, app.now());
  }
  tap_ime_key(app, vk, 0);
}

// Ctrl+V typed at the remote PC: the V under the operator's Ctrl when the PC has it down (its
// press went there), otherwise under a Ctrl of the paste's own, let go right after the V, so
// nothing is left down that no hand will release.
void type_paste(App& app) {
  const bool own_ctrl = !app.hands.remote_has_ctrl();
  if (own_ctrl) app.send_input(InputEvent::key_down(kVkControl));
  app.send_input(InputEvent::key_down(kVkV));
  app.send_input(InputEvent::key_up(kVkV));
  if (own_ctrl) app.send_input(InputEvent::key_up(kVkControl));
}

// One of the 11 modifier releases: it goes out whether the remote PC has the key down or not
// (the PC ignores the release of a key that is up), the usual way otherwise.
void send_modifier_release(App& app, std::uint16_t vk) {
  if (!control_on(app) || !app.session) return;
  const InputEvent up = InputEvent::key_up(vk);
  if (app.ctrl_v_held) {
    queue_behind_paste(app, up);
    return;
  }
  (void)app.session->handle.input_tx.send(up);
  app.hands.sent(up);
}

// The hold ends: what waited behind it goes now, in its order.
// It was all made before a right-Alt press still held back now (a pointer event made after that
// press waits for it, a key ended its wait), so none of it waits for that press.
void send_input_behind_paste(App& app) {
  app.ctrl_v_held = false;
  app.ctrl_v_held_at.reset();
  for (const InputEvent& event : std::exchange(app.input_behind_paste, {})) {
    if (control_on(app)) deliver(app, event);
  }
}

}  // namespace

std::uint64_t helper_clock_ms(const App& app) {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(app.now().time_since_epoch()).count());
}

void App::send_input(const InputEvent& event) {
  if (!control_on(*this)) return;
  // A pointer event made while a right-Alt press waits for the helper's report waits with it:
  // the remote PC gets the Alt (or the IME key) and the click in the order they were made. The
  // release of a button whose press did not wait with it cannot wait (the button would stay
  // down at the remote PC while no hand holds it): it ends the wait, as a key does.
  if (deferred_alt_right_at && pointer_input(event)) {
    const bool press_waits = std::any_of(
        input_behind_alt_right.begin(), input_behind_alt_right.end(), [&](const InputEvent& e) {
          return tag_of(e) == Tag::MouseDown && e.button == event.button;
        });
    if (tag_of(event) != Tag::MouseUp || press_waits) {
      queue_event(input_behind_alt_right, event);
      return;
    }
    flush_deferred_alt_right();
  }
  // While a Ctrl+V is held, everything the operator does on the remote screen waits behind it,
  // so the remote side never gets a click under a Ctrl already let go, or a key before an
  // earlier one. Wake only tells the input thread to look at its cells.
  if (ctrl_v_held && tag_of(event) != Tag::Wake) {
    queue_behind_paste(*this, event);
    return;
  }
  deliver(*this, event);
}

void tap_ime_key(App& app, std::uint16_t vk, std::uint64_t count) {
  app.send_input(InputEvent::key_down(vk));
  app.send_input(InputEvent::key_up(vk));
  app.ime_tap_pending = true;
  if (count != 0) app.ime_count_seen = count;
}

void App::flush_deferred_alt_right() {
  if (!deferred_alt_right_at) return;
  deferred_alt_right_at.reset();
  // The held right Alt's press goes out as what it turned out to be; its release follows that.
  std::uint64_t count = helper_ime->count.load(std::memory_order_acquire);
  if (count != deferred_alt_right_ime_count) {
    const auto vk = static_cast<std::uint16_t>(helper_ime->vk.load());
    tap_ime_key(*this, vk, count);
    hands.key_sent_as(SDL_SCANCODE_RALT, vk);
  } else {
    send_input(InputEvent::key_down(kVkAltRight));
    hands.key_sent_as(SDL_SCANCODE_RALT, kVkAltRight);
  }
  send_input_behind_alt_right(*this);
}

bool App::alt_right_down() const { return hands.remote_has_key_as(SDL_SCANCODE_RALT, kVkAltRight); }

void App::release_held_modifiers() {
  end_alt_right_wait(*this);
  for (std::uint16_t vk : kHeldModifiers) send_modifier_release(*this, vk);
  ime_tap_pending = false;
  // The Alt went with the rest: a right Alt still held is no longer down at the remote PC.
  if (alt_right_down()) hands.key_sent_as(SDL_SCANCODE_RALT, 0);
}

void release_let_go_modifiers(App& app) {
  for (std::uint16_t vk : kHeldModifiers) {
    if (!app.hands.remote_holds_through_a_key(vk)) send_modifier_release(app, vk);
  }
  app.ime_tap_pending = false;
  // A right-Alt still held stays as it was: down, or held back for its 25 ms.
  if (!app.hands.remote_holds_through_a_key(kVkAltRight)) end_alt_right_wait(app);
}

bool App::pointer_over_ui() const {
  auto [x, y] = cursor_pos;
  for (const auto& r : ui_rects) {
    if (r.contains(static_cast<float>(x), static_cast<float>(y))) return true;
  }
  return gui::input_captured_by_overlay(ui) || gui_wants_pointer || ui_block_countdown != 0;
}

std::pair<float, float> App::window_to_video_coords(double x, double y) const {
  auto [rx, ry, rw, rh] = video_rect;
  if (rw == 0 || rh == 0) return {0, 0};
  double gx = std::clamp((x - rx) / rw, 0.0, 1.0);
  double gy = std::clamp((y - ry) / rh, 0.0, 1.0);
  double u = std::clamp(uv_rect[0] + (uv_rect[2] - uv_rect[0]) * gx, 0.0, 1.0);
  double v = std::clamp(uv_rect[1] + (uv_rect[3] - uv_rect[1]) * gy, 0.0, 1.0);
  return {static_cast<float>(u), static_cast<float>(v)};
}

void forward_key(App& app, SDL_Scancode code, bool pressed, bool repeat) {
  auto mapped = vk_for_scancode(code);
  if (!mapped) return;
  std::uint16_t vk = *mapped;
  const bool alt_right = code == SDL_SCANCODE_RALT;

  // 1. The helper's IME report turns right-Alt into the Hangul or Hanja key, unless its press
  // went out as the Alt key already: then it stays the Alt key until let go.
  pair_late_ime_reports(app);
  std::uint64_t count = app.helper_ime->count.load(std::memory_order_acquire);
  const bool fresh_report = alt_right && fresh_ime_report(app, count);
  if (alt_right) {
    if (fresh_report && !app.alt_right_down()) {
      vk = static_cast<std::uint16_t>(app.helper_ime->vk.load());
    } else if (count == 0 && repeat && pressed) {
      vk = kVkHangul;
    }
  }
  // 2. A held-back right-Alt press goes first.
  if (!(alt_right && vk == kVkAltRight)) app.flush_deferred_alt_right();
  // 3. ctrl_down is the hands' (hands.h): a Control key held, as the window's key events tell.
  // 4. Ctrl+V waits until the clipboard's files have reached the remote side; what the operator
  // does after it waits behind it (send_input). The paste types its own V, so the held V's
  // repeats and release never go out.
  const KeyRoute* route = app.hands.key(code);
  if (vk == kVkV && route && route->pasted) return;
  // One paste, one push: another Ctrl+V while the first is held asks for nothing again; an
  // auto-repeat of a V is never a new paste.
  if (vk == kVkV && pressed && !repeat && (app.ctrl_v_held && app.ctrl_down())) {
    app.hands.mark_pasted(code);
    return;
  }
  // (The release of a V pressed before Ctrl went out as a v, and goes out as its release. A V
  // typed again under the Ctrl whose paste went pastes what the remote PC's clipboard holds.)
  if (pressed && !repeat && !app.hands.pasted_under_held_ctrl() && ctrl_v_held_back(app, vk)) {
    app.session->handle.clip_shared->paste_to_target_request.store(true);
    app.session->handle.clip_shared->wake_thread();
    app.ctrl_v_held = true;
    app.ctrl_v_held_at = app.now();
    app.hands.mark_pasted(code);
    return;
  }
  // A V under a Ctrl the remote PC does not have down (pressed while control was off, or while
  // a window of ours had the keys) is a paste all the same: it goes with a Ctrl of its own, each
  // time, and its repeats and release are the paste's.
  if (vk == kVkV && pressed && !repeat && app.ctrl_down() && !app.hands.remote_has_ctrl()) {
    app.hands.mark_pasted(code);
    type_paste(app);
    return;
  }
  // 5. Hangul and Hanja: the press is a tap.
  if (vk == kVkHangul || vk == kVkHanja) {
    if (!pressed) return;
    if (!alt_right) {
      take_ime_key_press(app, vk, repeat);
      return;
    }
    // A right Alt that is the IME key: its repeats hold back no Alt.
    if (alt_right && !app.alt_right_down()) app.hands.key_sent_as(code, vk);
    if (count == 0) {
      if (!app.ime_tap_pending) tap_ime_key(app, vk, 0);
    } else if (count != app.ime_count_seen) {
      tap_ime_key(app, vk, count);
    } else if (!app.ime_tap_pending) {
      tap_ime_key(app, vk, count);
    }
    return;
  }
  // 6.
  app.ime_tap_pending = false;
  if (alt_right && !pressed) {
    app.flush_deferred_alt_right();
    if (!app.alt_right_down()) return;
    // The Alt the remote PC got is let go there, whatever the helper reported since. A report
    // that came after the Alt went out was this press's: the IME key follows the Alt's release
    // when nothing was pressed under the Alt (the PC then saw a bare Alt tap, then the IME key)
    // and the report is still fresh; otherwise it is lost. Either way it is taken, and turns no
    // later right Alt into the IME key.
    const bool late_report = fresh_report && count != app.deferred_alt_right_ime_count;
    const bool bare = app.hands.nothing_pressed_since(code);
    app.hands.key_sent_as(code, 0);
    app.send_input(InputEvent::key_up(kVkAltRight));
    if (late_report && bare) {
      tap_ime_key(app, static_cast<std::uint16_t>(app.helper_ime->vk.load()), count);
    } else if (late_report) {
      app.ime_count_seen = count;
    }
    return;
  }
  if (alt_right) {
    // Its repeats send nothing: the press is held back, or went out as the Alt or the IME key.
    const KeyRoute* held = app.hands.key(code);
    if (!app.deferred_alt_right_at && !(held && held->sent_as != 0)) {
      app.deferred_alt_right_at = app.now();
      app.deferred_alt_right_ime_count = count;
    }
    return;
  }
  app.send_input(pressed ? InputEvent::key_down(vk) : InputEvent::key_up(vk));
}

void type_held_ctrl_v(App& app) {
  if (!app.ctrl_v_held) return;
  app.ctrl_v_held = false;
  // (The operator's Ctrl, when its press went to the remote PC, is down there: its release, if
  // the operator let go since, waits behind the paste.)
  type_paste(app);
  app.hands.paste_typed();
  send_input_behind_paste(app);
}

void drop_held_ctrl_v(App& app) {
  if (app.ctrl_v_held) send_input_behind_paste(app);
}

void discard_held_ctrl_v(App& app) {
  // What waited never reached the remote PC; what it has down is released all the same.
  forget_held_ctrl_v(app);
  release_all_at_remote(app);
}

void forget_held_ctrl_v(App& app) {
  app.ctrl_v_held = false;
  app.ctrl_v_held_at.reset();
  app.input_behind_paste.clear();
}

bool held_ctrl_v_overdue(App& app, bool transfer_shown) {
  if (!app.ctrl_v_held) return false;
  if (transfer_shown || !app.ctrl_v_held_at) app.ctrl_v_held_at = app.now();
  return app.now() - *app.ctrl_v_held_at >= kHeldPasteLimit;
}

void forward_pointer_move(App& app, double x, double y, bool over_ui) {
  app.pointer_video = app.window_to_video_coords(x, y);
  if (over_ui) return;
  app.last_input_at = app.now();
  app.send_input(InputEvent::mouse_move(app.pointer_video.first, app.pointer_video.second));
}

void forward_mouse_button(App& app, std::uint8_t button, bool pressed, double x, double y,
                          bool over_ui) {
  if (button > 2) return;
  // The button's own place, never one an earlier pointer state left.
  app.pointer_video = app.window_to_video_coords(x, y);
  if (!pressed) {
    // A press the remote PC took is released there, over the interface or outside the picture
    // as well (the place clamped into it); one it never took is not.
    if (app.hands.button_released(button) == ButtonRoute::Remote) {
      send_button(app, button, false, app.pointer_video);
    }
    return;
  }
  if (over_ui) {
    app.hands.button_pressed(button, ButtonRoute::Gui);
    return;
  }
  // With control off the press goes nowhere, so no release will follow it there. Nor does the
  // press that starts the pointer capture: the remote PC gets neither it nor its release.
  app.hands.button_pressed(button, ButtonRoute::None);
  if (!control_on(app)) return;
  if (app.ui.gaming_mode && !app.pointer_captured && button == 0) {
    start_pointer_capture(app);
    return;
  }
  app.hands.button_pressed(button, ButtonRoute::Remote);
  send_button(app, button, true, app.pointer_video);
}

bool pointer_event_over_ui(const App& app, double x, double y) {
  // Right after a window over the picture closed, the pointer is the interface's for a moment
  // (the click that closed it lands nowhere else); a drag the remote PC has, begun before, goes
  // on moving there.
  const auto remote_buttons = app.hands.buttons_down();
  const bool remote_drag = remote_buttons[0] || remote_buttons[1] || remote_buttons[2];
  if (app.ui_block_countdown != 0 && !remote_drag) return true;
  const bool behind_paste = pointer_waits_behind_paste(app);
  if (gui::input_captured_by_overlay(app.ui) && !behind_paste) return true;
  for (const auto& r : app.ui_rects) {
    if (!r.contains(static_cast<float>(x), static_cast<float>(y))) continue;
    // The panel's backdrop darkens the picture but leaves it the remote screen.
    if (behind_paste && covers_picture(app, r)) continue;
    return true;
  }
  return behind_paste && !on_picture(app, x, y);
}

void forward_pointer_event(App& app, const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION: {
      // A drag the GUI took moves no remote pointer.
      const bool over_ui =
          gui_has_a_button(app) || pointer_event_over_ui(app, e.motion.x, e.motion.y);
      forward_pointer_move(app, e.motion.x, e.motion.y, over_ui);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (auto b = sent_button(e.button.button)) {
        forward_mouse_button(app, *b, e.type == SDL_MOUSEBUTTONDOWN, e.button.x, e.button.y,
                             pointer_event_over_ui(app, e.button.x, e.button.y));
      }
      break;
    case SDL_MOUSEWHEEL: {
      auto [x, y] = app.cursor_pos;
      // X11 reports wheel steps only (no pixel amounts), so preciseY is in lines.
      forward_wheel(app, e.wheel.preciseY,
                    gui_has_a_button(app) || pointer_event_over_ui(app, x, y));
      break;
    }
    default:
      break;
  }
}

bool paste_panel_alone(const App& app) {
  return (app.ctrl_v_held || app.hands.destination().paste_panel()) &&
         gui::only_transfer_panel_captures(app.ui);
}

bool key_down_at_remote(const App& app, std::uint16_t vk) { return app.hands.remote_has_key(vk); }

void release_buttons(App& app, std::pair<float, float> at) {
  for (std::uint8_t button = 0; button < 3; ++button) {
    if (app.hands.button(button) != ButtonRoute::Remote) continue;
    app.hands.button_released(button);
    send_button(app, button, false, at);
  }
}

void release_all_at_remote(App& app) {
  // Those keys' and buttons' own releases, when the hands let go later, no longer go to the
  // remote PC; nor does a right-Alt still held back or down.
  const Hands::RemoteDown down = app.hands.cut_off_remote();
  app.deferred_alt_right_at.reset();
  app.input_behind_alt_right.clear();
  app.ime_tap_pending = false;
  if (!app.session) return;
  auto& tx = app.session->handle.input_tx;
  // The last key pressed goes first, as hands let go.
  for (auto vk = down.keys.rbegin(); vk != down.keys.rend(); ++vk) {
    (void)tx.send(InputEvent::key_up(*vk));
  }
  for (std::uint8_t button = 0; button < 3; ++button) {
    if (down.buttons[button]) {
      (void)tx.send(InputEvent::mouse_up(button, down.pointer.first, down.pointer.second));
    }
  }
}

std::int32_t wheel_lines(double lines) {
  if (std::isnan(lines)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(lines), lo, hi));
}

void forward_wheel(App& app, double lines, bool over_ui) {
  if (over_ui) return;
  app.send_input(InputEvent::wheel(wheel_lines(lines)));
}

std::optional<std::uint8_t> sent_button(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return std::nullopt;
  }
}

void start_pointer_capture(App& app) {
  app.capture_pos = remote_cursor(app).first;
  auto rect = video_window_rect(app);
  if (!rect || !app.window) return;
  app.window->confine_pointer(*rect);
  app.capture_center = {(rect->x + rect->x + rect->w) / 2, (rect->y + rect->y + rect->h) / 2};
  app.warp_pending = true;
  app.window->warp_pointer(app.capture_center.first, app.capture_center.second);
  app.pointer_captured = true;
  app.capture_hint_until = app.now() + std::chrono::seconds(3);
  app.window->set_cursor_visible(false);
  app.cursor_hidden = false;
}

void leave_pointer_capture(App& app) {
  if (!app.pointer_captured) return;
  // A button held in the game is let go there.
  release_buttons(app, app.capture_pos);
  if (app.window) app.window->confine_pointer(std::nullopt);
  app.pointer_captured = false;
  app.capture_hint_until.reset();
  if (app.window) app.window->set_cursor_visible(true);
  app.cursor_hidden = false;
}

bool handle_captured_pointer_event(App& app, const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) leave_pointer_capture(app);
      return false;
    case SDL_KEYDOWN:
      if (event.key.keysym.scancode == SDL_SCANCODE_PAUSE && app.ctrl_down()) {
        leave_pointer_capture(app);
        return true;
      }
      return false;
    case SDL_MOUSEMOTION: {
      if (app.warp_pending) {
        app.warp_pending = false;
        return true;
      }
      // The motion event's position is the pointer's place in the window (the window library
      // reads it from the server).
      const double x = event.motion.x, y = event.motion.y;
      auto [pos, visible] = remote_cursor(app);
      if (visible) {
        auto [w0, h0, w, h] = app.video_rect;
        (void)w0;
        (void)h0;
        if (w != 0 && h != 0) {
          auto uv = app.window_to_video_coords(x, y);
          app.send_input(InputEvent::mouse_move(uv.first, uv.second));
          app.capture_pos = uv;
          app.last_input_at = app.now();
          if (auto rect = video_window_rect(app); rect && app.window) {
            app.window->confine_pointer(*rect);
          }
        }
        return true;
      }
      auto [cx, cy] = app.capture_center;
      auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
      if (ix == cx && iy == cy) return true;
      app.send_input(InputEvent::relative_move(ix - cx, iy - cy));
      app.last_input_at = app.now();
      app.warp_pending = true;
      if (app.window) app.window->warp_pointer(cx, cy);
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (auto b = sent_button(event.button.button)) {
        const bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
        if (pressed) {
          app.hands.button_pressed(*b, ButtonRoute::Remote);
        } else if (app.hands.button(*b) != ButtonRoute::Remote) {
          // The press that started the capture reached no remote PC: its release takes the usual
          // route, so the GUI, which saw the press, sees it too (and the remote PC nothing).
          return false;
        } else {
          app.hands.button_released(*b);
        }
        app.send_input(
            pressed ? InputEvent::mouse_down(*b, app.capture_pos.first, app.capture_pos.second)
                    : InputEvent::mouse_up(*b, app.capture_pos.first, app.capture_pos.second));
      }
      return true;
    }
    case SDL_MOUSEWHEEL:
      app.send_input(InputEvent::wheel(wheel_lines(event.wheel.preciseY)));
      return true;
    default:
      return false;
  }
}

}  // namespace quonvel::viewer::app
