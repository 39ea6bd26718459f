// The random operator's model of the GUI (testing/random_operator.h) against the real GUI, on the
// steps where the two could part: what a click on the picture, on the chat box and on toolbar
// controls that open nothing does to the box's keyboard focus, typing into it, the window's focus
// going and coming back, the end dialog opened and closed with Escape, a transfer panel showing
// and closing by itself (a click on the chat box under its backdrop too), and the chat window
// hidden and shown again. The real GUI runs in the real
// event loop on a private X server; each step's events are pushed into its queue, and some passes
// later the box's focus is read from the chat box and from the model given the same events.

#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/shell.h"
#include "platform/testing/xvfb.h"
#include "viewer/app/event_loop.h"
#include "viewer/app/testing/random_operator.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/testing/sdl_events.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::app {
namespace hands_gui_model {

using namespace std::chrono_literals;
using hands_randomized::ModelGui;

std::string run(const std::string& command) { return platform::testing::shell_output(command); }

SDL_Event key_event(SDL_Scancode code, bool pressed) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  return e;
}

std::vector<SDL_Event> click_at(float fx, float fy) {
  const int x = static_cast<int>(fx), y = static_cast<int>(fy);
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = x;
  move.motion.y = y;
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.state = SDL_PRESSED;
  down.button.clicks = 1;
  down.button.x = x;
  down.button.y = y;
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  up.button.state = SDL_RELEASED;
  return {move, down, up};
}

SDL_Event window_event(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

// The centre of the control the last pass listed under `name`.
std::optional<std::pair<float, float>> control(const std::string& name) {
  for (const auto& e : gui::ui_map_entries()) {
    if (e.name == name) return std::pair{e.x + e.w / 2.0f, e.y + e.h / 2.0f};
  }
  return std::nullopt;
}

// A point of the picture under no window or control.
std::optional<std::pair<float, float>> free_point_on_picture(const App& app) {
  const auto [x, y, w, h] = app.video_rect;
  for (int i = 1; i < 8; ++i) {
    for (int j = 1; j < 8; ++j) {
      const float cx = x + w * i / 8.0f, cy = y + h * j / 8.0f;
      bool covered = false;
      for (const auto& r : app.ui_rects) covered = covered || r.contains(cx, cy);
      if (!covered) return std::pair{cx, cy};
    }
  }
  return std::nullopt;
}

struct Step {
  const char* what;
  // The step's events, from the layout of the pass it is made in (none: the step failed to find
  // what it clicks); or a change of the screen's state.
  std::function<std::optional<std::vector<SDL_Event>>(App&)> events;
};

TEST(HandsGuiModel, TheChatBoxFocusFollowsTheStepsAsInTheModel) {
  platform::testing::Xvfb xvfb(1400, 900);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  gui::ui_map_keep_for_tests();

  App app(base::system_clock(), AppConfig{"127.0.0.1", 1, 1});
  app.screen = ScreenState::Session{};
  auto input = base::make_channel<protocol::InputEvent>();
  ConnectedSession session;
  session.handle.input_tx = std::move(input.sender);
  session.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
  session.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
  session.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
  session.view->with([](pipeline::SessionViewState& v) {
    v.width = 800;
    v.height = 600;
  });
  app.session = std::move(session);
  app.ui.cap_clipboard = true;
  app.ui.clipboard_shared = true;
  app.ui.chat_open = true;

  auto clicks_on = [](std::function<std::optional<std::pair<float, float>>(App&)> where) {
    return [where](App& a) -> std::optional<std::vector<SDL_Event>> {
      const auto at = where(a);
      if (!at) return std::nullopt;
      return click_at(at->first, at->second);
    };
  };
  auto chat_box = [](App& a) -> std::optional<std::pair<float, float>> {
    if (!a.ui.chat_edit_rect) return std::nullopt;
    const auto& r = *a.ui.chat_edit_rect;
    return std::pair{(r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2};
  };
  auto named = [](std::string name) { return [name](App&) { return control(name); }; };
  // A point of the chat window at (dx, dy) from its corner: its title, its messages.
  auto chat_window_at = [](float dx, float dy) {
    return [dx, dy](App&) -> std::optional<std::pair<float, float>> {
      const ImGuiWindow* w = ImGui::FindWindowByName("고객 채팅");
      if (!w) return std::nullopt;
      return std::pair{w->Pos.x + dx, w->Pos.y + dy};
    };
  };
  auto events = [](std::vector<SDL_Event> list) {
    return [list](App&) -> std::optional<std::vector<SDL_Event>> { return list; };
  };
  // The clipboard thread shows a transfer of files going out, or ends it.
  auto transfer = [](bool active) {
    return [active](App& a) -> std::optional<std::vector<SDL_Event>> {
      auto& shared = *a.session->handle.clip_shared;
      std::lock_guard lock(shared.status_mutex);
      shared.status = {1000, 0, 1, 1, active, true};
      return std::vector<SDL_Event>{};
    };
  };
  const Step steps[] = {
      {"the chat window shows for the first time", events({})},
      {"a click on the picture", clicks_on(free_point_on_picture)},
      {"a click on the chat box", clicks_on(chat_box)},
      {"hi typed", events({key_event(SDL_SCANCODE_H, true), gui::testing::text_event("h"),
                           key_event(SDL_SCANCODE_H, false), key_event(SDL_SCANCODE_I, true),
                           gui::testing::text_event("i"), key_event(SDL_SCANCODE_I, false)})},
      {"a click on the chat window's title", clicks_on(chat_window_at(80, 8))},
      {"a click on the chat window's messages", clicks_on(chat_window_at(100, 120))},
      {"a click on the clipboard switch", clicks_on(named("클립보드 공유 중 — 클릭하면 끄기"))},
      {"a click on the chat window's messages after it", clicks_on(chat_window_at(100, 120))},
      {"a click on the monitor button before the box", clicks_on(named("모니터 1"))},
      {"a click on the chat box", clicks_on(chat_box)},
      {"a click on the monitor button", clicks_on(named("모니터 1"))},
      {"a click on the chat box", clicks_on(chat_box)},
      {"the window loses the focus", events({window_event(SDL_WINDOWEVENT_FOCUS_LOST)})},
      {"the window gets the focus back", events({window_event(SDL_WINDOWEVENT_FOCUS_GAINED)})},
      {"a click on 연결 종료", clicks_on(named("연결 종료"))},
      {"Escape",
       events({key_event(SDL_SCANCODE_ESCAPE, true), key_event(SDL_SCANCODE_ESCAPE, false)})},
      {"a click on the chat box", clicks_on(chat_box)},
      {"a transfer panel shows", transfer(true)},
      {"it closes by itself", transfer(false)},
      {"a click on the chat box", clicks_on(chat_box)},
      {"another transfer panel shows", transfer(true)},
      {"a click on the chat box under its backdrop", clicks_on(chat_box)},
      {"it closes by itself too", transfer(false)},
      {"a click on the chat box", clicks_on(chat_box)},
      {"the chat window closes",
       [](App& a) -> std::optional<std::vector<SDL_Event>> {
         a.ui.chat_open = false;
         return std::vector<SDL_Event>{};
       }},
      {"a customer's message opens it again",
       [](App& a) -> std::optional<std::vector<SDL_Event>> {
         a.ui.chat_open = true;
         return std::vector<SDL_Event>{};
       }},
      {"a click on the picture", clicks_on(free_point_on_picture)},
      {"the chat window closes again",
       [](App& a) -> std::optional<std::vector<SDL_Event>> {
         a.ui.chat_open = false;
         return std::vector<SDL_Event>{};
       }},
      {"a transfer panel shows once more", transfer(true)},
      {"a customer's message opens the chat window under it",
       [](App& a) -> std::optional<std::vector<SDL_Event>> {
         a.ui.chat_open = true;
         return std::vector<SDL_Event>{};
       }},
      {"the panel closes by itself", transfer(false)},
      {"a click on the picture", clicks_on(free_point_on_picture)},
      {"a click on the chat box as a transfer panel shows",
       [&](App& a) -> std::optional<std::vector<SDL_Event>> {
         auto clicks = clicks_on(chat_box)(a);
         (void)transfer(true)(a);
         return clicks;
       }},
      {"that panel closes by itself", transfer(false)},
  };
  constexpr std::size_t kSteps = std::size(steps);

  ModelGui model;
  model.showing_rules = true;
  // What the model is told of the screen, as the randomized test's lay-out tells it. Whether the
  // box may take the keys as it first shows is what the record said as the step's events went
  // in (`as_events_go_in`): the pass that shows the box reads it then, and the record that
  // follows the box's showing says otherwise once it has.
  auto show_model = [&](bool as_events_go_in) {
    const auto& ui = app.ui;
    model.chat_shown = ui.chat_open && app.chat_edit && app.chat_edit->visible;
    model.overlay_captures = ui.end_dialog_open || ui.fm_open || ui.settings_open ||
                             (ui.clip_transfer && ui.clip_transfer->visible);
    if (ui.chat_edit_rect) model.chat_box = *ui.chat_edit_rect;
    if (const ImGuiWindow* w = ImGui::FindWindowByName("고객 채팅")) {
      model.chat_window = gui::Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
    }
    // What the program's record tells the box before each pass.
    const KeyDestination& to = app.hands.destination();
    if (as_events_go_in) model.take_on_showing = to.chat_box_may_take(app.hands.any_key_held());
    model.keys_to_box = !to.awaiting_gui() && to.field() == KeyDestination::Field::ChatBox;
  };

  std::atomic<bool> window_ready{false};
  std::atomic<bool> done{false};
  std::vector<std::string> failures;
  std::size_t step = 0;
  int passes_since = 0;
  auto since = std::chrono::steady_clock::now();
  bool pushed = false;
  app.frame_memo.session_ui = [&](gui::UiState& ui) {
    screens::draw_session_ui(ui);
    // Passes keep coming while the steps run.
    gui::runtime().repaint.request_repaint_after(10ms);
    if (!window_ready || done || app.video_rect[2] == 0) return;
    if (!pushed) {
      auto list = steps[step].events(app);
      if (!list) {
        failures.push_back(std::string(steps[step].what) + ": its control was not found");
        done = true;
        return;
      }
      show_model(true);
      for (SDL_Event& e : *list) {
        model.process(e);
        SDL_PushEvent(&e);
      }
      pushed = true;
      passes_since = 0;
      since = std::chrono::steady_clock::now();
      return;
    }
    // Some passes and 150 ms after the events, where the keys are.
    if (++passes_since < 8 || std::chrono::steady_clock::now() - since < 150ms) return;
    show_model(false);
    model.pass();
    model.pass();
    const bool real = app.chat_edit && gui::chat_edit_has_focus(*app.chat_edit);
    if (real != model.chat_focused) {
      failures.push_back(std::string(steps[step].what) + ": the chat box " +
                         (real ? "has" : "has not") + " the keys, the model says it " +
                         (model.chat_focused ? "has" : "has not"));
    }
    pushed = false;
    if (++step == kSteps) done = true;
  };

  std::thread driver([&] {
    std::string id;
    for (int i = 0; i < 400 && id.empty(); ++i) {
      id = run("xdotool search --onlyvisible --name 'Quonvel' 2>/dev/null | head -1");
      if (id.empty()) std::this_thread::sleep_for(50ms);
    }
    if (!id.empty()) {
      run("xdotool windowfocus --sync " + id);
      std::this_thread::sleep_for(300ms);
    }
    window_ready = true;
    // Generous: each step takes about 8 passes on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  LoopOptions options;
  options.host.fonts.full_korean = false;
  options.host.exit_on_failure = false;
  run_event_loop(app, std::move(options));
  driver.join();
  SDL_Quit();
  ::unsetenv("XDG_CONFIG_HOME");

  EXPECT_EQ(step, kSteps) << "the steps did not all run";
  for (const auto& f : failures) ADD_FAILURE() << f;
  ASSERT_TRUE(app.chat_edit);
  EXPECT_EQ(app.chat_edit->text, "hi");
}

}  // namespace hands_gui_model
}  // namespace quonvel::viewer::app
