/*
 * Builds, shows and then acts on one frame of every screen except the session's.
 * draw_console_screen runs draw_console_pass inside a host's pass, where widgets only fill a
 * ConsoleActions record; it then presents the frame, schedules the next timed redraw and hands the
 * record to apply_console_actions. The applier turns each request into App fields or into work
 * started through console_services(), a single process-wide ConsoleServices that tests may assign
 * into. Each request starter opens a fresh channel and stores its receiving end in the App before
 * giving the sender to the service, so the App reads the result of the request it last started.
 * The code, wake, remove and rename starters check their input or sign-in data first, and report a
 * problem by a screen change or a toast instead of starting anything.
 */
#include "viewer/app/console_screen.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/paths.h"
#include "base/utf8.h"
#include "viewer/app/settings_files.h"
#include "viewer/app/window_events.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/host.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/toast.h"
#include "viewer/screens/console_dialogs.h"
#include "viewer/screens/device_list.h"
#include "viewer/screens/login_screens.h"
#include "viewer/screens/pre_session_widgets.h"
#include "viewer/screens/slot_picker.h"
#include "viewer/screens/waiting.h"

namespace quonvel::viewer::app {

using namespace std::chrono_literals;
namespace sc = screens;

// Wires each service to the program's own implementation; device_name sends an empty name rather
// than a host name that is not valid UTF-8.
ConsoleServices default_console_services() {
  ConsoleServices s;
  s.verify_otp = spawn_verify_otp_worker;
  s.wake_device = spawn_wake_device_worker;
  s.remove_device = spawn_remove_device_worker;
  s.rename_device = spawn_rename_device_worker;
  s.exit_app = [](App& app) { exit_app(app); };
  s.copy_text = [](const std::string& text) { SDL_SetClipboardText(text.c_str()); };
  s.machine_id = [] { return app::machine_id(std::chrono::system_clock::now()); };
  s.device_name = [] {
    std::string name = base::host_name();
    return base::is_valid_utf8(name) ? name : std::string();
  };
  return s;
}

// A function-local static built on the first call; tests assign into the returned reference, so
// every later lookup sees their replacement.
ConsoleServices& console_services() {
  static ConsoleServices services = default_console_services();
  return services;
}

namespace {

// Adapter for the window's GuiHost: pass brackets the body between begin_frame and end_frame and
// keeps the draw data, and present renders the last pass's data.
class GuiHostFrame final : public ConsoleFrameHost {
 public:
  explicit GuiHostFrame(gui::GuiHost& host) : host_(host) {}
  void pass(const std::function<void()>& body) override {
    host_.begin_frame();
    body();
    data_ = host_.end_frame();
  }
  void present() override {
    if (data_) host_.renderer().render_gui_only_frame(data_);
  }
  gui::GuiRuntime& runtime() override { return host_.runtime(); }

 private:
  gui::GuiHost& host_;
  // Null until the first pass, and present draws nothing while it is null.
  ImDrawData* data_ = nullptr;
};

// A worker's gateway access uses the trimmed login id and password_used, the password from the
// last sign-in, not the password field's current text.
GatewayAccess access_of(const App& app) {
  return GatewayAccess{gateway_hosts(app.server), app.signal_port, trimmed_string(app.login_id),
                       app.password_used};
}

// Both the trimmed login id and password_used must be non-empty; a login id of two spaces fails,
// for example.
bool credentials_present(const App& app) {
  return !trimmed_string(app.login_id).empty() && !app.password_used.empty();
}

// The panel runs from (left, top) to the display's bottom-right corner, so it narrows by the
// device panel's width when that panel is drawn.
void central_panel(float left, float top, const std::function<void()>& content) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  sc::begin_panel("console_central", ImVec2(left, top), ImVec2(screen.x - left, screen.y - top),
                  gui::PANEL_BG);
  content();
  sc::end_panel();
}

}  // namespace

std::unique_ptr<ConsoleFrameHost> console_frame_host(gui::GuiHost& host) {
  return std::make_unique<GuiHostFrame>(host);
}

void draw_console_pass(App& app, ConsoleActions& actions) {
  const auto& screen = app.screen.value;
  if (std::holds_alternative<ScreenState::Session>(screen)) return;
  if (auto* w = std::get_if<ScreenState::Waiting>(&screen)) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    // The waiting screen gets a full-width title bar with the display name (empty without login
    // info) in place of the mini title bar.
    sc::begin_panel("kw_top", ImVec2(0, 0), ImVec2(size.x, sc::kWaitingTitleHeight), gui::SURFACE);
    sc::draw_console_title_content(app.login_info ? app.login_info->display_name : "", actions);
    sc::end_panel();
    central_panel(0, sc::kWaitingTitleHeight, [&] {
      // Only the phone's reconnection is told as such; a registered PC's is a new
      // connection like the first.
      sc::draw_waiting_panel(w->text, app.mobile_reconnect_deadline.has_value(), actions,
                             app.viewer_end_cause.value_or(""));
    });
  } else {
    sc::draw_mini_title_bar(actions);
    const float top = sc::kMiniTitleHeight;
    if (std::holds_alternative<ScreenState::OtpPrompt>(screen)) {
      central_panel(0, top, [&] {
        sc::draw_otp_card(app.otp_busy, app.masked_email, app.otp_code, app.trust_device, actions);
      });
    } else if (std::holds_alternative<ScreenState::Console>(screen)) {
      // The central panel starts at 0 without devices, or at kDevicePanelWidth when the side list
      // is drawn.
      float left = 0;
      if (!app.devices.empty()) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        sc::begin_panel("self_remote_devices", ImVec2(0, top),
                        ImVec2(sc::kDevicePanelWidth, size.y - top), gui::PANEL_BG, ImVec2(24, 20));
        sc::draw_device_list(app.devices, app.own_device_id.value_or(""), app.router_dialog,
                             actions);
        sc::end_panel();
        left = sc::kDevicePanelWidth;
      }
      central_panel(left, top, [&] {
        const std::uint8_t seats = app.login_info ? app.login_info->seat_count : 0;
        // A static empty vector gives the conditional a reference that outlives the call when
        // there is no login info.
        static const std::vector<std::uint8_t> kNone;
        sc::draw_slot_picker(seats, app.login_info ? app.login_info->in_use_slots : kNone, actions);
      });
      // Dialogs and the toast come after the panels so they lie over them; only the console screen
      // draws a toast.
      sc::draw_router_wol_dialog(app.router_dialog, actions);
      sc::draw_remove_device_dialog(app.remove_confirm, actions);
      sc::draw_rename_device_dialog(app.rename_dialog, actions);
      gui::draw_toast(app.ui.toast);
    } else {
      // Sign-in, logging in and a login message share one card: it is busy only while logging in
      // and has a message only on LoginMessage.
      const bool busy = std::holds_alternative<ScreenState::LoggingIn>(screen);
      std::optional<std::string_view> message;
      if (auto* m = std::get_if<ScreenState::LoginMessage>(&screen)) message = m->text;
      central_panel(0, top, [&] {
        sc::draw_login_card(busy, message, app.login_id, app.password, app.remember_id, actions);
      });
    }
  }
  gui::draw_window_border();
}

std::optional<std::chrono::nanoseconds> console_repaint_delay(
    const ScreenState& screen, std::optional<std::chrono::nanoseconds> asked) {
  if (!asked) return std::nullopt;
  // For example, asking for 0 ns gives 33 ms while logging in and 500 ms on the console; asking
  // for 2 s gives 2 s.
  const std::chrono::nanoseconds least = screen.is<ScreenState::LoggingIn>() ? 33ms : 500ms;
  return std::max(*asked, least);
}

namespace {

// A window that opened in this pass and sizes itself to its content is measured now and shown
// only by the next pass (the dialogs, the row menus).
bool window_shows_next_pass() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return false;
  for (const ImGuiWindow* w : g->Windows) {
    // Active, appearing and hidden together mean that the window began in this pass but stayed
    // hidden while it measured its content.
    if (w->Active && w->Appearing && w->Hidden) return true;
  }
  return false;
}

}  // namespace

void draw_console_screen(App& app, ConsoleFrameHost* host) {
  if (host == nullptr || app.screen.is<ScreenState::Session>()) return;
  ConsoleActions actions;
  // The toolkit sets its own pointer icon as each pass starts: on the resize border the border's
  // icon stays (the session screen sets the icon itself).
  ImGuiIO* io = ImGui::GetCurrentContext() ? &ImGui::GetIO() : nullptr;
  // The flag is set just around the pass and cleared right after it, so it holds for this pass
  // only.
  if (io && app.resize_cursor_shown) io->ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  host->pass([&] { draw_console_pass(app, actions); });
  if (io) io->ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  // take() consumes the runtime's request, so each request is read once, from the pass that made
  // it.
  const auto delay = console_repaint_delay(app.screen, host->runtime().repaint.take());
  // Checked right after the pass, before present and before the actions change anything.
  const bool unshown = window_shows_next_pass();
  host->present();
  // The stored time is cleared first, so a pass that asks for no delay leaves no timed redraw.
  app.next_repaint_at.reset();
  if (delay) app.next_repaint_at = app.now() + *delay;
  // The actions are applied after present, so the frame on screen shows the state from before
  // them.
  apply_console_actions(app, actions);
  // What the operator asked for in this pass (a dialog to open, another screen) and a window
  // still to be shown are drawn at once, not with whatever pass comes next.
  if (unshown || actions != ConsoleActions{}) app.request_redraw();
}

// Steps run in the numbered order. back_or_exit reads the screen as the earlier steps left it:
// with an invalid code, otp_submit switches to LoginMessage first, so a back request in the same
// frame then ends the program.
void apply_console_actions(App& app, const ConsoleActions& a) {
  ConsoleServices& services = console_services();
  // 1. Window and sign-in requests.
  if (a.window_move) app.window_move_requested = true;
  if (a.close) services.exit_app(app);
  if (a.window_minimize && app.window) app.window->minimize();
  if (a.window_toggle_maximize) app.toggle_maximize_requested = true;
  if (a.login_request) app.login_requested = true;
  // 2. The code.
  if (a.otp_submit && !app.otp_busy) submit_otp(app);
  // 3. A channel for a support connection.
  if (a.slot_pick) {
    app.support_requested = true;
    app.support_slot = *a.slot_pick;
  }
  // 4. A registered PC.
  if (a.connect) app.pending_connect = *a.connect;
  // 5. Power-on, removal and rename.
  if (a.wake) start_wake_request(app, *a.wake);
  if (a.open_remove) app.remove_confirm = *a.open_remove;
  if (a.remove) start_remove_request(app, *a.remove);
  // The pair gives the dialog's target id and its starting text.
  if (a.open_rename) app.rename_dialog = RenameDialog{a.open_rename->first, a.open_rename->second};
  if (a.rename) start_rename_request(app, a.rename->first, a.rename->second);
  // 6. Refresh.
  if (a.refresh) {
    app.start_login_refresh();
    app.start_device_list_refresh();
  }
  // 7. Back from the code card, else the end of the program.
  if (a.back_or_exit) {
    if (app.screen.is<ScreenState::OtpPrompt>()) {
      go_back_from_otp(app);
    } else {
      services.exit_app(app);
    }
  }
  // 8. The clipboard.
  if (a.copy_text) services.copy_text(*a.copy_text);
}

namespace {

// Exactly six ASCII digits.
bool six_digits(std::string_view code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void submit_otp(App& app) {
  const std::string code = trimmed_string(app.otp_code);
  // The check runs on the trimmed code: " 123456 " passes, while "12345" only switches to the
  // message screen, keeps otp_code and starts no worker.
  if (!six_digits(code)) {
    app.screen = ScreenState::LoginMessage{"6자리 인증 코드를 입력하세요."};
    return;
  }
  ConsoleServices& services = console_services();
  OtpSubmission otp{code, app.trust_device, services.device_name(), services.machine_id()};
  // Set before the worker starts; go_back_from_otp clears it.
  app.otp_busy = true;
  auto [tx, rx] = base::make_channel<LoginEvent>();
  // Replacing login_rx drops the earlier receiver, so a sender from a previous attempt has nobody
  // to talk to.
  app.login_rx = std::move(rx);
  services.verify_otp(std::move(tx), access_of(app), std::move(otp));
}

void go_back_from_otp(App& app) {
  // The passwords, the code and both busy flags are cleared; login_id, remember_id and
  // trust_device are kept.
  app.screen = ScreenState::Login{};
  app.password.clear();
  app.password_used.clear();
  app.otp_code.clear();
  app.login_busy = false;
  app.otp_busy = false;
}

void start_wake_request(App& app, const WakeRequest& request) {
  if (!credentials_present(app)) {
    gui::show_toast_str(app.ui, "로그인 정보가 없어 깨울 수 없습니다.", app.now());
    return;
  }
  // The toast depends on the method: "router" gets one message and any other method gets the
  // other.
  gui::show_toast_str(
      app.ui,
      request.method == "router" ? "공유기 WOL 신호를 보내는 중…" : "연계 WOL 신호를 보내는 중…",
      app.now());
  auto [tx, rx] = base::make_channel<WakeOutcome>();
  app.wake_rx = std::move(rx);  // an earlier wake's result is no longer awaited
  console_services().wake_device(std::move(tx), access_of(app), request);
}

void start_remove_request(App& app, const std::string& device_id) {
  // One removal at a time: while remove_rx is held, a second request is ignored without a toast.
  if (app.remove_rx) return;
  if (!credentials_present(app)) {
    gui::show_toast_str(app.ui, "로그인 정보가 없어 삭제할 수 없습니다.", app.now());
    return;
  }
  gui::show_toast_str(app.ui, "목록에서 삭제하는 중…", app.now());
  auto [tx, rx] = base::make_channel<DeviceOpResult>();
  app.remove_rx = std::move(rx);
  console_services().remove_device(std::move(tx), access_of(app), device_id);
}

void start_rename_request(App& app, const std::string& device_id, const std::string& alias) {
  // The same one-at-a-time rule as removal, keyed on rename_rx.
  if (app.rename_rx) return;
  if (!credentials_present(app)) {
    gui::show_toast_str(app.ui, "로그인 정보가 없어 이름을 바꿀 수 없습니다.", app.now());
    return;
  }
  gui::show_toast_str(app.ui, "이름을 바꾸는 중…", app.now());
  auto [tx, rx] = base::make_channel<DeviceOpResult>();
  app.rename_rx = std::move(rx);
  console_services().rename_device(std::move(tx), access_of(app), device_id, alias);
}

}  // namespace quonvel::viewer::app
