#include "viewer/app/event_loop.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <utility>
#include <vector>

#include "platform/x11_display.h"
#include "viewer/app/console_screen.h"
#include "viewer/app/console_workers.h"
#include "viewer/app/event_reading.h"
#include "viewer/app/gui_frame_host.h"
#include "viewer/app/idle_step.h"
#include "viewer/app/sdl_app_window.h"
#include "viewer/app/window_events.h"
#include "viewer/gpu/gl_window.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/frame_pacer.h"

namespace quonvel::viewer::app {

namespace {

class HostSink final : public GuiEventSink {
 public:
  explicit HostSink(gui::GuiHost& host) : host_(host) {}
  GuiEventResult process(const SDL_Event& event) override {
    host_.process_event(event);
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui draws hover and press states, so every pointer or window event is worth a pass.
    bool repaint = event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN ||
                   event.type == SDL_MOUSEBUTTONUP || event.type == SDL_MOUSEWHEEL ||
                   event.type == SDL_WINDOWEVENT;
    return {io.WantCaptureMouse, io.WantCaptureKeyboard, repaint};
  }
  bool presses_taken() const override { return !host_.click_waiting(); }

 private:
  gui::GuiHost& host_;
};

// The display's refresh rate, 60 when it is not known.
double refresh_rate(SDL_Window* window) {
  SDL_DisplayMode mode{};
  int display = SDL_GetWindowDisplayIndex(window);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    return mode.refresh_rate;
  }
  return 60.0;
}

// Stops text input without losing the text events SDL has queued: it drops them when text input
// stops, and those typed before the stop are the field's. Everything queued is taken out and put
// back behind the stop, in its order.
void stop_text_input_keeping_queue() {
  std::vector<SDL_Event> queued;
  SDL_Event batch[64];
  for (int n; (n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0;) {
    queued.insert(queued.end(), batch, batch + n);
  }
  SDL_StopTextInput();
  if (!queued.empty()) {
    SDL_PeepEvents(queued.data(), static_cast<int>(queued.size()), SDL_ADDEVENT, 0, 0);
  }
}

// Text input (and with it the input method) runs on the screens whose keys all go to the GUI,
// and on the session screen only while the keys go to a text field: the session's direct keys
// never pass through the input method. (Started only once a field had the keyboard, the first
// character typed right after the click that focused it was lost.)
void update_text_input(const App& app) {
  bool want = text_field_takes_keys(app);
  if (want && !SDL_IsTextInputActive()) SDL_StartTextInput();
  if (!want && SDL_IsTextInputActive()) stop_text_input_keeping_queue();
}

// Set while the loop runs: a session thread may outlive the window and must not reach SDL's
// event queue after it was shut down.
std::atomic<bool> loop_running{false};

// Any thread: ends the loop's wait, so the idle step looks at the session's state now.
void wake_loop() {
  if (!loop_running.load()) return;
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  (void)SDL_PushEvent(&e);
}

// Keys typed right after a click on a text field of the session screen (the chat box), read
// by SDL in one batch with the click, were turned into key events without their text: text input
// was off until a pass had seen the field take the keyboard. SDL calls this while it reads the
// window's events, which the loop does as they come, before the passes that take the click: text
// input follows each press of the session screen at once, so the keys behind a press on a field
// carry their text and those behind a press on the remote picture reach it as keys (an input
// method left on would take them for a composition). update_text_input sets it after each pass
// as the fields have it. Main thread (the only one that reads the window's events).
int text_input_follows_press(void* data, SDL_Event* e) {
  if (e->type != SDL_MOUSEBUTTONDOWN) return 1;
  const App& app = *static_cast<const App*>(data);
  const auto want =
      text_input_after_press(app, static_cast<float>(e->button.x), static_cast<float>(e->button.y));
  if (want && *want && !SDL_IsTextInputActive()) SDL_StartTextInput();
  if (want && !*want && SDL_IsTextInputActive()) stop_text_input_keeping_queue();
  return 1;
}

}  // namespace

const char* screen_name(const ScreenState& screen) {
  static constexpr const char* kNames[] = {"Login",   "LoggingIn", "OtpPrompt",   "Console",
                                           "Waiting", "Session",   "LoginMessage"};
  return kNames[screen.value.index()];
}

std::optional<bool> text_input_after_press(const App& app, float x, float y) {
  if (!app.screen.is<ScreenState::Session>()) return std::nullopt;
  for (const auto& r : app.ui_rects) {
    if (r.contains(x, y)) return true;
  }
  // A window over the picture takes the press: its fields decide after the pass.
  if (gui::input_captured_by_overlay(app.ui)) return std::nullopt;
  return false;
}

bool keys_forwarded(const App& app) {
  return app.screen.is<ScreenState::Session>() && app.ui.control_enabled && app.window_focused &&
         !app.helper_keys_blocked->load() && keys_go_to_remote_pc(app);
}

std::unique_ptr<gui::GuiHost> run_event_loop(App& app, LoopOptions options) {
  // The first turn: the window, the renderer and the GUI.
  auto created = gui::GuiHost::create(std::move(options.host));
  // A window or graphics device that cannot be made is fatal: the message, one line read, 1.
  if (!created) std::exit(gpu::report_renderer_failure(created.error(), stderr, std::cin));
  std::unique_ptr<gui::GuiHost> host = std::move(*created);
  auto window = std::make_shared<SdlAppWindow>(host->window());
  HostSink sink(*host);
  // A display that goes away ends the program once, as its end request would, with status 1.
  platform::end_program_when_display_lost([&app] { exit_app(app, platform::kDisplayLostStatus); });
  SDL_StopTextInput();
  app.frame_host = gui_frame_host(*host);
  window->request_redraw();
  app.window = window;
  // The session screen sleeps while nothing changes; its receive thread wakes it.
  loop_running.store(true);
  app.connect_env.pipeline_deps.wake_ui = wake_loop;
  // So do the console's requests when their workers end.
  set_worker_end_notice(wake_loop);
  if (options.on_window) options.on_window(*host);
  SDL_AddEventWatch(text_input_follows_press, &app);

  gui::FrameLimiter limiter(app.clock(), refresh_rate(host->window()));
  WaitMode mode{WaitMode::Kind::Poll, {}};
  bool running = true;
  // The shown window's first exposure (what a frame drew before it never reached the screen):
  // the frame drawn after it puts the first card on screen.
  bool exposed = false;
  // A click the GUI has not taken yet: the events after it are routed once a pass has taken it
  // (see GuiHost::click_waiting), so keys typed right after a click on a text field are routed,
  // and turned into text, for that field.
  TurnReading reading{
      sdl_event_source(), app.clock(), limiter, [&] { return host->click_waiting(); },
      [&](const SDL_Event& e) {
        if (handle_app_event(app, e, &sink) == RouteResult::Exit) running = false;
        if (e.type == SDL_DROPFILE) SDL_free(e.drop.file);
        exposed |= e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED;
        return running;
      }};
  while (running && !app.exit_requested) {
    // Wait as the last idle step chose; what came is routed, behind the releases the window
    // never got.
    window->sync_buttons();
    read_turn(reading, mode);
    if (!running || app.exit_requested) break;
    const bool on_screen = exposed;  // and the exposure asked for the frame drawn now
    if (window->take_redraw()) app.redraw_frame();
    // Input the GUI has not fully seen yet gets its pass at once.
    if (host->input_waiting()) window->request_redraw();
    mode = run_idle_step(app);
    settle_key_routes(app, &sink);
    // A redraw asked for and not yet drawn (input waiting for its pass, a result the idle step
    // applied, a repaint that fell due) comes at the display's pace, not after the next event.
    if (window->redraw_pending()) mode = {WaitMode::Kind::Poll, {}};
    if (on_screen && mode.kind != WaitMode::Kind::Poll && options.when_first_card_shown) {
      std::exchange(options.when_first_card_shown, nullptr)(*host);
    }
    window->set_keyboard_grab(keys_forwarded(app));
    // The end of a window manager's drag sends the window nothing: it is looked for.
    if (window->drag_pending() && mode.kind != WaitMode::Kind::Poll) {
      const Instant soon = app.now() + std::chrono::milliseconds(20);
      if (mode.kind == WaitMode::Kind::Wait || mode.until > soon) {
        mode = {WaitMode::Kind::WaitUntil, soon};
      }
    }
    update_text_input(app);
  }
  loop_running.store(false);
  set_worker_end_notice(nullptr);
  SDL_DelEventWatch(text_input_follows_press, &app);
  host->runtime().chat_edit = nullptr;
  app.frame_host.reset();
  app.window.reset();
  window.reset();
  return host;
}

}  // namespace quonvel::viewer::app
