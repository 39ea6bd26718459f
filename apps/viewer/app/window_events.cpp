#include "viewer/app/window_events.h"

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "viewer/app/input_forwarding.h"
#include "viewer/app/releases_on_exit.h"
#include "viewer/app/session_supervision.h"
#include "viewer/gui/chat_edit.h"

namespace quonvel::viewer::app {

namespace {

constexpr std::uint8_t kNoBorder = 8;
constexpr int kBorder = 8;

bool is_key(const SDL_Event& e) { return e.type == SDL_KEYDOWN || e.type == SDL_KEYUP; }
bool is_pointer(const SDL_Event& e) {
  return e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN ||
         e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEWHEEL;
}
bool is_window(const SDL_Event& e, Uint8 what) {
  return e.type == SDL_WINDOWEVENT && e.window.event == what;
}
bool on_session(const App& app) { return app.screen.is<ScreenState::Session>(); }

void track_pointer(App& app, const SDL_Event& e) {
  if (e.type == SDL_MOUSEMOTION) {
    app.cursor_pos = {static_cast<double>(e.motion.x), static_cast<double>(e.motion.y)};
    app.pointer_inside = true;
  } else if (is_window(e, SDL_WINDOWEVENT_ENTER)) {
    app.pointer_inside = true;
  } else if (is_window(e, SDL_WINDOWEVENT_LEAVE)) {
    app.pointer_inside = false;
  } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
    app.left_press_at = std::pair{e.button.x, e.button.y};
  }
}

// A button's change that comes while the pointer is out of the window, by the events' account,
// carries the last place the window library saw the pointer at, not its own: after a drag let
// go outside the window, X can report the next click on the picture at the edge the drag left
// by, with no move back in before it. Such a change takes the place the window system gives
// now, when that is in the window.
SDL_Event placed_by_window_system(const App& app, const SDL_Event& e) {
  if (app.pointer_inside || !app.window) return e;
  if (e.type != SDL_MOUSEBUTTONDOWN && e.type != SDL_MOUSEBUTTONUP) return e;
  const auto here = app.window->pointer_in_window();
  if (!here) return e;
  const auto [w, h] = app.window->inner_size();
  if (here->first < 0 || here->second < 0 || here->first >= w || here->second >= h) return e;
  SDL_Event placed = e;
  placed.button.x = here->first;
  placed.button.y = here->second;
  return placed;
}

// True when the event was a press on the border (consumed).
bool resize_border(App& app, const SDL_Event& e) {
  // A maximise the window system never carried out (no window manager) leaves the border live.
  if (app.fullscreen || !app.window || app.window->is_maximized()) return false;
  auto [w, h] = app.window->inner_size();
  if (e.type == SDL_MOUSEMOTION) {
    std::uint8_t dir = border_direction(e.motion.x, e.motion.y, w, h);
    if (dir != kNoBorder) {
      app.window->show_resize_cursor(dir);
      app.resize_cursor_shown = true;
      if (app.cursor_hidden) {
        app.window->set_cursor_visible(true);
        app.cursor_hidden = false;
      }
    } else if (app.resize_cursor_shown) {
      app.window->show_resize_cursor(kNoBorder);
      app.resize_cursor_shown = false;
    }
    return false;
  }
  // A press that comes while the pointer is out of the window carries the last place the window
  // library saw it at, not its own: after a drag let go outside the window, X can report the
  // next click on the picture at the edge the drag left by, before any move back in. Such a
  // press starts no resize; it is the session's to judge.
  if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && app.pointer_inside) {
    std::uint8_t dir = border_direction(e.button.x, e.button.y, w, h);
    if (dir == kNoBorder) return false;
    app.window->begin_resize_drag(dir);
    app.resize_cursor_shown = false;
    app.request_redraw();
    return true;
  }
  return false;
}

void focus_changed(App& app, bool focused) {
  app.window_focused = focused;
  // A copy made while the window was away is offered as soon as sharing is back.
  follow_clipboard_sharing(app);
  // A paste held for files ends with the focus: what waited behind it goes first, so that what
  // follows lets go of all of it.
  if (!focused) drop_held_ctrl_v(app);
  app.release_held_modifiers();
  // Nothing stays pressed at the remote PC while another window has the keyboard: every key and
  // button it has down is let go, and the keys held now are forgotten (their releases go to that
  // window). ctrl_down, read from the hands, is clear with them.
  release_all_at_remote(app);
  app.hands.forget_keys();
  if (focused) {
    if (app.window) app.window->set_cursor_visible(true);
    app.cursor_hidden = false;
  }
}

void file_dropped(App& app, const std::string& path) {
  if (app.ui.cap_file_transfer) {
    if (app.ui.fm_open && !app.ui.remote_pane.path.empty() && app.session) {
      (void)app.session->handle.file_cmd_tx.send(filexfer::FileCmd{
          filexfer::FileCmd::QueueUpload{filexfer::UploadItem{path, app.ui.remote_pane.path}}});
    } else if (on_session(app) && !app.ui.fm_open && app.session) {
      (void)app.session->handle.file_cmd_tx.send(
          filexfer::FileCmd{filexfer::FileCmd::QuickSend{path}});
    }
  } else if (on_session(app)) {
    gui::show_toast(app.ui, "이 기기에서는 파일 전송을 지원하지 않습니다.", app.now());
  }
  app.request_redraw();
}

RouteResult window_request(App& app, const SDL_Event& e) {
  if (e.type == SDL_QUIT || is_window(e, SDL_WINDOWEVENT_CLOSE)) return RouteResult::Exit;
  if (is_window(e, SDL_WINDOWEVENT_EXPOSED) || is_window(e, SDL_WINDOWEVENT_SIZE_CHANGED)) {
    app.request_redraw();
  }
  return RouteResult::Continue;
}

// Whether a window of the session screen takes the keys now. The transfer panel of the operator's
// paste does not: the keys typed after the paste follow it (they wait behind the hold while it
// lasts; the remote side gets nothing before the paste).
bool window_takes_keys(const App& app) {
  return app.ui.end_dialog_open ||
         (gui::input_captured_by_overlay(app.ui) && !paste_panel_alone(app));
}

// Whether a text field of the GUI takes the keys, by the record of where they go.
bool field_takes_keys(const App& app) {
  return app.hands.destination().field() != KeyDestination::Field::None;
}

// Whether a key pressed now on the session screen is the remote PC's: keys typed into a text
// field (the chat box included) or a window that takes the input never reach it.
bool keys_reach_remote(const App& app) { return !field_takes_keys(app) && !window_takes_keys(app); }

// The modifiers held while a field or a window had the keys are pressed at the remote PC once the
// keys reach it (a Shift held from the chat box onto the picture makes the next letter a capital
// there; right-Alt by its own rules). Their releases then go to both. A press on the interface
// the GUI has yet to place moves nothing: the keys may stay where they are.
// `before_input`: a key or a click is about to go out. Then a Ctrl, Shift or left Alt whose press
// reached nothing (held while control was off, or through a session's end) is pressed there
// too, ahead of it, so the chord arrives whole; not before, so a bare Alt tap is never made.
// `leave_ctrl`: the key about to go is a V under Ctrl, a paste that brings a Ctrl of its own when
// the PC lacks one (forward_key).
void carry_held_modifiers(App& app, bool before_input = false, bool leave_ctrl = false) {
  if (!on_session(app) || !app.ui.control_enabled || !keys_reach_remote(app)) return;
  if (app.hands.destination().awaiting_gui()) return;
  static constexpr SDL_Scancode kModifiers[] = {SDL_SCANCODE_LCTRL,  SDL_SCANCODE_RCTRL,
                                                SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT,
                                                SDL_SCANCODE_LALT,   SDL_SCANCODE_RALT};
  for (SDL_Scancode code : kModifiers) {
    const KeyRoute* held = app.hands.key(code);
    if (!held || held->remote) continue;
    if (!held->gui && (!before_input || code == SDL_SCANCODE_RALT)) continue;
    if (!held->gui && leave_ctrl && (code == SDL_SCANCODE_LCTRL || code == SDL_SCANCODE_RCTRL)) {
      continue;
    }
    KeyRoute route = *held;
    route.remote = true;
    app.hands.key_pressed(code, route);
    forward_key(app, code, true, false);
  }
}

// A left press on the interface is placed by the GUI's pass that takes it: a text field it
// activates has the keys, else none does. The loop routes nothing that came after a press before
// the pass that takes it, so the first event routed after the press finds that pass's word; the
// turn's end places it too (settle_key_routes), so that a button held past the turn is placed by
// the pass that took it, not by what shows later (a transfer panel that takes the box's keyboard
// as it appears).
void place_press(App& app) {
  KeyDestination& to = app.hands.destination();
  if (!to.awaiting_gui()) return;
  const bool on_chat_window = app.chat_edit && app.chat_edit->window_pressed;
  to.press_placed(gui::text_field_has_keyboard(), window_takes_keys(app), on_chat_window);
}

void give_key_to_gui(App& app, const SDL_Event& e, GuiEventSink* gui) {
  if (!gui) return;
  GuiEventResult r = gui->process(e);
  app.hands.gui_told(e.key.keysym.mod);
  app.request_redraw();
  app.gui_wants_pointer = r.wants_pointer;
  app.gui_wants_keyboard = r.wants_keyboard;
}

// Steps 6 to 8 for a key. A press goes to the GUI unless it takes the direct key path, and to
// the remote PC unless something of the session screen takes the keys or control is off; its
// repeats and its release go where it went. The GUI hears of every modifier let go, whatever
// way the key went, so it never believes one held that is not.
void route_key(App& app, const SDL_Event& e, GuiEventSink* gui) {
  const SDL_Scancode code = e.key.keysym.scancode;
  bool given = false;
  if (e.type == SDL_KEYUP) {
    const KeyRoute* held = app.hands.key(code);
    const std::optional<KeyRoute> route = held ? std::optional(*held) : std::nullopt;
    // A release whose press was not seen here (the key went down before the window had the
    // keyboard) is the GUI's alone: it never reaches the remote PC without its press.
    if (!route || route->gui) {
      give_key_to_gui(app, e, gui);
      given = true;
    }
    if (route && route->remote && on_session(app)) forward_key(app, code, false, false);
    app.hands.key_released(code);
  } else if (const KeyRoute* held = app.hands.key(code); held && e.key.repeat != 0) {
    KeyRoute route = *held;
    if (route.gui && !route.gui_let_go) {
      give_key_to_gui(app, e, gui);
      given = true;
    }
    // A key whose press went nowhere (control was off), still held now that the keys reach the
    // remote PC: this is its press there. (The window library also reports a fresh press as a
    // repeat when it missed the key's release while another program had the keyboard.)
    const bool now_reaches = on_session(app) && keys_reach_remote(app) && app.ui.control_enabled;
    if (!route.gui && !route.remote && now_reaches) {
      route.remote = true;
      app.hands.key_pressed(code, route);
      carry_held_modifiers(app, true);
      forward_key(app, code, true, false);
    } else if (route.remote && on_session(app)) {
      forward_key(app, code, true, true);
    }
  } else {
    KeyRoute route;
    route.holder = keyboard_holder(app);
    // On the direct path the GUI still hears of a press that tells it of a modifier let go (its
    // release then follows too).
    route.gui = gui != nullptr && (!direct_key_path(app) || app.hands.gui_needs(e.key.keysym.mod));
    route.remote = on_session(app) && keys_reach_remote(app) && app.ui.control_enabled;
    app.hands.key_pressed(code, route);
    // A key the remote PC takes (or that waits behind a held paste for it) is no act on the
    // interface, though the GUI hears of it too: the panel it waits behind closing by itself
    // then blocks no click.
    if (route.gui && !route.remote && on_session(app)) app.hands.destination().key_to_interface();
    if (route.gui) give_key_to_gui(app, e, gui);
    given = route.gui;
    if (route.remote) {
      carry_held_modifiers(app, true, code == SDL_SCANCODE_V && app.ctrl_down());
      forward_key(app, code, true, e.key.repeat != 0);
    }
  }
  if (!given && gui && e.type == SDL_KEYUP && app.hands.gui_needs(e.key.keysym.mod)) {
    give_key_to_gui(app, e, gui);
  }
}

void session_input(App& app, const SDL_Event& e) {
  // Keys take their own route (route_key); each pointer event is judged at its own place
  // (input_forwarding).
  if (is_key(e)) return;
  // A left press on the picture gives it the keys that follow; one on the interface, the field
  // the GUI activates for it, if any.
  if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
    KeyDestination& to = app.hands.destination();
    if (pointer_event_over_ui(app, e.button.x, e.button.y)) {
      to.left_press_on_interface();
    } else {
      to.left_press_on_picture();
      carry_held_modifiers(app, true);  // ahead of the press: a Shift+click stays one there
    }
  }
  forward_pointer_event(app, e);
}

}  // namespace

std::uint8_t border_direction(double x, double y, std::int32_t w, std::int32_t h) {
  bool west = x<kBorder, east = x> w - kBorder;
  bool north = y<kBorder, south = y> h - kBorder;
  if (north && west) return 3;
  if (north && east) return 2;
  if (south && west) return 6;
  if (south && east) return 5;
  if (east) return 0;
  if (north) return 1;
  if (south) return 4;
  if (west) return 7;
  return kNoBorder;
}

KeyboardHolder keyboard_holder(const App& app) {
  auto holder = static_cast<KeyboardHolder>(app.screen.value.index());
  if (!on_session(app)) return holder;
  const auto& ui = app.ui;
  const bool open[] = {ui.end_dialog_open,
                       ui.settings_open,
                       ui.fm_open,
                       ui.fm_close_confirm,
                       ui.pending_overwrite.has_value(),
                       ui.remote_pane.dialog != 0,
                       ui.local_pane.dialog != 0,
                       ui.quick_send_active,
                       ui.clip_transfer && ui.clip_transfer->visible,
                       ui.phone_input_open,
                       ui.chat_open};
  for (std::size_t i = 0; i < std::size(open); ++i) {
    if (open[i]) holder |= KeyboardHolder{1} << (8 + i);
  }
  return holder;
}

void settle_key_routes(App& app, GuiEventSink* gui) {
  KeyDestination& to = app.hands.destination();
  // Off the session screen the remote PC holds none of our keys: the session ended, or what it
  // had down was released when the screen was left.
  if (!on_session(app)) {
    release_all_at_remote(app);
    to.reset();
  }
  if (!gui || gui->presses_taken()) place_press(app);
  // What the GUI said of its keyboard belongs to what held it then. It is kept for reading only:
  // where the keys go is the record's (hands.destination()), set by what the operator did.
  const KeyboardHolder holder = keyboard_holder(app);
  const bool holder_changed = app.hands.holder_changed(holder);
  if (holder_changed) app.gui_wants_keyboard = false;
  to.paste_panel(app.ctrl_v_held, app.ui.clip_transfer && app.ui.clip_transfer->visible);
  to.chat_box_shown(on_session(app) && app.chat_edit && app.chat_edit->visible,
                    app.hands.any_key_held());
  if (holder_changed && !window_takes_keys(app)) to.windows_closed();
  carry_held_modifiers(app);
  // The GUI's answer to a release told here is what it wanted at its last pass, while the
  // window that took the key was still open: it is kept as it was, not as that answer.
  const bool wants_keyboard = app.gui_wants_keyboard;
  for (SDL_Scancode code : app.hands.let_go_in_gui(holder)) {
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    up.key.keysym.scancode = code;
    up.key.keysym.sym = SDL_GetKeyFromScancode(code);
    up.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());
    give_key_to_gui(app, up, gui);
  }
  app.gui_wants_keyboard = wants_keyboard;
}

bool direct_key_path(const App& app) {
  const auto& ui = app.ui;
  bool modal = ui.end_dialog_open || ui.fm_open || ui.settings_open;
  bool clip_active = ui.clip_transfer && ui.clip_transfer->visible;
  return !modal && !clip_active && on_session(app) && !field_takes_keys(app) &&
         !ui.quick_send_active;
}

bool keys_go_to_remote_pc(const App& app) { return on_session(app) && keys_reach_remote(app); }

bool text_field_takes_keys(const App& app) {
  if (!on_session(app)) return true;  // every key of the other screens is the GUI's
  const KeyDestination& to = app.hands.destination();
  if (to.field() == KeyDestination::Field::ChatBox) return true;
  // Inside a window its own fields decide; so does the GUI for a press it has yet to place.
  if (to.awaiting_gui() || window_takes_keys(app)) return gui::text_field_has_keyboard();
  return false;
}

RouteResult handle_app_event(App& app, const SDL_Event& event, GuiEventSink* gui) {
  const SDL_Event e = placed_by_window_system(app, event);
  place_press(app);
  carry_held_modifiers(app);
  // 1.
  track_pointer(app, e);
  // 2.
  if (app.pointer_captured && handle_captured_pointer_event(app, e)) return RouteResult::Continue;
  // 3.
  if (resize_border(app, e)) return RouteResult::Continue;
  // 4.
  if (is_window(e, SDL_WINDOWEVENT_FOCUS_GAINED)) focus_changed(app, true);
  if (is_window(e, SDL_WINDOWEVENT_FOCUS_LOST)) focus_changed(app, false);
  // 5.
  if (e.type == SDL_DROPFILE) {
    if (e.drop.file) file_dropped(app, e.drop.file);
    return RouteResult::Continue;
  }
  // 6. to 8. for keys: each goes where its press went.
  if (is_key(e)) {
    route_key(app, e, gui);
    return RouteResult::Continue;
  }
  // 7.
  bool given = false;
  if (!is_window(e, SDL_WINDOWEVENT_EXPOSED) && gui) {
    GuiEventResult r = gui->process(e);
    given = true;
    if (e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING || r.repaint) {
      app.request_redraw();
    }
    app.gui_wants_pointer = r.wants_pointer;
    // Only text tells of the GUI's keyboard here (keys do in give_key_to_gui). A pointer event,
    // a wake-up or a window event leaves it as the keys and the fields say: the GUI's answer
    // tells what it wanted at its last pass, and it wants the keyboard while a button is held
    // down on one of its controls, which lasts a pass after the release (a key typed right after
    // a click on "전송 취소" was lost to it, and during a drag the wake-ups of each new picture
    // gave the next key to the GUI).
    if (e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING)
      app.gui_wants_keyboard = r.wants_keyboard;
    // Whether the GUI takes a pointer event is not read from its answer here: that tells where
    // the pointer was at the last pass, not where this event is (a press on the picture right
    // after a move off the toolbar was lost). The session's input judges each event at its own
    // place. Window requests (close, SIGTERM and SIGINT as SDL_QUIT, resize) always reach step 9.
  }
  (void)given;
  // 8.
  if (on_session(app)) session_input(app, e);
  // 9. A close request (the window's close, SIGTERM or SIGINT) ends the program once this turn
  // is over: what the remote PC has down is let go there first. Nothing else goes out: the
  // session is left to end with the process.
  const RouteResult result = window_request(app, e);
  if (result == RouteResult::Exit) release_all_before_exit(app);
  return result;
}

}  // namespace quonvel::viewer::app
