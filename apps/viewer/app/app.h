#pragma once
// The App: the viewer's one application object. It lives on the main thread and holds
// everything the program changes there: the screen, the user interface's state, sign-in data,
// the console's devices, the result channels of the worker threads, the open session and the
// window and input state. Worker threads never touch it; they report through its channels and
// the few shared cells (atomics and mutex-guarded values) named below.
//
// The behaviour lives in files named by what it does: idle_step (one turn of the loop),
// worker_results (applying what workers sent), console_workers (the gateway requests),
// settings_files. Operations that other parts of the program own are declared here and
// defined in their own files.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "client_core/server_msg.h"
#include "protocol/input_msg.h"
#include "recorder/recording_control.h"
#include "viewer/app/app_types.h"
#include "viewer/app/app_window.h"
#include "viewer/app/connection_workers.h"
#include "viewer/app/frame_host.h"
#include "viewer/app/hands.h"
#include "viewer/gui/ui_state.h"
#include "viewer/screens/console_types.h"

namespace quonvel::platform {
class KeyInjector;
}

namespace quonvel::viewer::app {

using Instant = std::chrono::steady_clock::time_point;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// How the event loop waits after an idle step.
struct WaitMode {
  enum class Kind { Poll, Wait, WaitUntil };
  Kind kind = Kind::Wait;
  Instant until{};
  bool operator==(const WaitMode&) const = default;
};

// The console dialogs' states (drawn by the screens library).
using RouterDialog = screens::RouterDialog;
using RenameDialog = screens::RenameDialog;

struct ReconnectParams {
  std::string gate_host, session_key, resume_token;
  bool operator==(const ReconnectParams&) const = default;
};

// What start-up hands the App.
struct AppConfig {
  std::string server;
  std::uint16_t signal_port = 9443;
  std::uint16_t stun_port = 9444;
  std::uint16_t relay_port = 9445;
  bool preview_session = false;
  ScreenState screen = ScreenState::Login{};
};

// One thing that waits behind a held Ctrl+V: an event of the operator's, or a further V under
// the Ctrl (`paste`), a paste of its own whose Ctrl is chosen when its turn comes, by what the
// remote PC has down then.
struct BehindPaste {
  protocol::InputEvent event;
  bool paste = false;
};

class App {
 public:
  // Reads viewer.cfg, display.cfg and device_id.txt.
  App(const base::Clock& clock, AppConfig config);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // A recording still running is finished with the end of control (recording.cpp).
  ~App();

  const base::Clock& clock() const { return *clock_; }
  Instant now() const { return clock_->steady_now(); }
  void request_redraw() {
    if (window) window->request_redraw();
  }

  // Console request starts (console_workers.cpp).
  void start_login_refresh();
  void start_device_list_refresh();

  // One frame of the main window (redraw_frame.cpp).
  void redraw_frame();
  // video_rect and uv_rect from the window's inner size (view_geometry.cpp).
  void update_video_layout();
  // Connection starts (app_connections.cpp).
  void start_device_connection(const std::string& device_id);
  void start_support_connection(base::Sender<ConnectEvent> events);
  void cancel_support_connection();
  // A phone session's resumption attempt with the lost session's gate, key and token.
  void start_reconnect_worker(base::Sender<ConnectEvent> events, const ReconnectParams& lost);
  // Leaves full screen and maximised at a session's end (window_requests.cpp).
  void refresh_window_state();
  // Recording and the end of control (recording.cpp).
  // Returns the warning to show when a part of this connection's recording is not on disk
  // (its file gone from its path, or cut short by a write error at the stop); none when every
  // part is where it was written.
  std::optional<std::string> end_remote_control(
      std::optional<std::chrono::system_clock::time_point> control_end);
  void start_recording();
  void start_helper_link();
  // Session supervision: steps before the view-state check (returns false when the turn
  // ends there) and after the helper key flag.
  bool supervise_session_early();
  void supervise_session_late();
  // Input forwarding.
  void send_input(const protocol::InputEvent& event);
  void flush_deferred_alt_right();
  void release_held_modifiers();
  bool pointer_over_ui() const;
  std::pair<float, float> window_to_video_coords(double x, double y) const;

  // ---- User interface
  gui::UiState ui = gui::new_ui_state("", "");
  std::vector<gui::Rect> ui_rects;
  // Right after the operator closed a window over the picture the pointer is the interface's:
  // for the turns left here (at least the two whose events were made while the window still
  // showed), and until ui_block_until. A slow machine's passes make it no longer.
  std::uint32_t ui_block_countdown = 0;
  Instant ui_block_until{};
  bool gui_wants_pointer = false;
  bool gui_wants_keyboard = false;
  bool overlay_was_open = false;
  // Of what took the input at the last idle step, the transfer panel was all (no window).
  bool only_transfer_panel_was_open = false;
  // What took the input began under a session that has ended since: its end lets go of nothing
  // at the next session's PC, which never had its keys.
  bool overlay_outlived_session = false;

  // ---- Window
  std::shared_ptr<AppWindow> window;  // absent until the loop first resumes
  bool first_redraw_done = false;
  bool overlay_window_open = false;
  std::optional<Instant> next_repaint_at;
  bool fullscreen = false;
  bool maximized = false;
  std::optional<WindowRect> saved_window_rect;
  // The window's place and size when the maximise toggle last maximised it: a window manager
  // restores it a moment after it is asked, so the size read just after the restore is still the
  // maximised one.
  std::optional<WindowRect> rect_before_maximize;
  bool window_move_requested = false;
  bool toggle_maximize_requested = false;
  bool resize_cursor_shown = false;
  bool cursor_hidden = false;
  bool window_focused = false;
  bool pointer_inside = false;
  std::pair<double, double> cursor_pos{0, 0};
  // Where the left button last went down in the window: the point a bar's drag took hold of.
  std::optional<std::pair<std::int32_t, std::int32_t>> left_press_at;

  // ---- Video view
  ViewMode view_mode = ViewMode::Fit;
  std::array<std::uint32_t, 4> video_rect{0, 0, 0, 0};  // x, y, w, h
  std::array<float, 4> uv_rect{0, 0, 1, 1};
  std::pair<float, float> pan{0, 0};
  std::pair<std::uint32_t, std::uint32_t> frame_size{0, 0};
  std::optional<Instant> pan_timer;
  std::uint64_t view_change_seen = 0;
  std::optional<Instant> view_drawn_at;  // when a changed view state was last drawn
  Instant::duration redraw_took{};       // how long the last redraw_frame took
  std::uint64_t frame_seen = UINT64_MAX;

  // ---- Input
  std::pair<float, float> pointer_video{0, 0};
  std::optional<Instant> last_input_at;
  // What the operator holds, where each press went and what the remote PC has down: every key
  // and button event goes through it (hands.h).
  Hands hands;
  // A Control key is held, as the window's key events tell.
  bool ctrl_down() const { return hands.ctrl_down(); }
  // Buttons whose press went to the remote PC (sent, or waiting behind a held Ctrl+V) and whose
  // release has not: their release goes there too, wherever the pointer is by then.
  std::array<bool, 3> buttons_down() const { return hands.buttons_down(); }
  // Right-Alt: held back for the helper's IME report (deferred_alt_right_at, with the report
  // count at the press), or down at the remote PC: its press went out there as the Alt key, as
  // the hands record it (alt_right_down). Both end when nothing more reaches the remote PC.
  bool alt_right_down() const;
  std::optional<Instant> deferred_alt_right_at;
  std::uint64_t deferred_alt_right_ime_count = 0;
  // The pointer events made while a right-Alt press is held back: they follow it in their order.
  std::vector<protocol::InputEvent> input_behind_alt_right;
  bool ime_tap_pending = false;
  std::uint64_t ime_count_seen = 0;
  // Presses of the Hangul and Hanja keys (not a right Alt) whose keyboard-helper report has not
  // come yet: its report, when it comes, is theirs and stands for no other press.
  std::vector<std::pair<std::uint16_t, Instant>> ime_presses_unreported;
  bool pointer_captured = false;
  bool warp_pending = false;
  std::pair<float, float> capture_pos{0.5f, 0.5f};
  std::pair<std::int32_t, std::int32_t> capture_center{0, 0};
  std::optional<Instant> capture_hint_until;
  bool ctrl_v_held = false;
  // When the held Ctrl+V was pressed, or later last seen waiting on a transfer the clipboard
  // thread shows: with none shown, the hold lasts kHeldPasteLimit from there.
  std::optional<Instant> ctrl_v_held_at;
  // Everything the operator did on the remote screen while a Ctrl+V was held (keys, buttons,
  // wheel, the pointer's latest place, further pastes); it follows the paste in its order.
  std::vector<BehindPaste> input_behind_paste;
  // The clipboard transfer the operator cancelled from its panel: the panel stays closed for it
  // while the clipboard thread has not yet taken the cancel.
  std::optional<std::uint32_t> clip_cancelled_gen;
  bool clipboard_sharing = false;
  // Types Ctrl+V on this PC for a paste in another program (made on first use; tests set one).
  std::shared_ptr<platform::KeyInjector> key_injector;

  // ---- Keyboard helper link
  std::shared_ptr<HelperImeCell> helper_ime = std::make_shared<HelperImeCell>();
  struct HelperInputSlot {
    std::mutex mutex;
    std::optional<base::Sender<protocol::InputEvent>> sender;
  };
  std::shared_ptr<HelperInputSlot> helper_input_tx = std::make_shared<HelperInputSlot>();
  SharedFlag helper_keys_blocked = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PasteWatchFlag> helper_paste_watch = std::make_shared<PasteWatchFlag>();
  SharedFlag helper_paste_request = std::make_shared<std::atomic<bool>>(false);
  bool helper_started = false;

  // ---- Gateway and sign-in
  std::string server;
  std::uint16_t signal_port = 9443;
  std::uint16_t stun_port = 9444;
  // How the connection workers reach the network; its relay_port is the relay's port (9445).
  ConnectEnv connect_env = default_connect_env();
  std::string login_id;
  bool remember_id = false;
  std::string password;
  std::string otp_code;
  std::string masked_email;
  std::string password_used;
  std::optional<LoginInfo> login_info;
  std::optional<std::string> own_device_id;
  // Damaged settings files found at start, told at the first session (the only screen with
  // notices) and on the error stream.
  std::vector<std::string> settings_notices;
  bool login_busy = false;
  bool login_requested = false;
  bool otp_busy = false;
  bool trust_device = true;
  std::optional<Instant> login_refreshed_at;

  // ---- Console
  std::vector<client_core::DeviceEntry> devices;
  std::optional<Instant> device_list_requested_at;
  RouterDialog router_dialog;
  RenameDialog rename_dialog;
  std::optional<std::pair<std::string, std::string>> remove_confirm;
  std::optional<std::string> pending_connect;

  // ---- Worker result channels (absent: no request of that kind is outstanding)
  std::optional<base::Receiver<std::vector<client_core::DeviceEntry>>> device_list_rx;
  std::optional<base::Receiver<WakeOutcome>> wake_rx;
  std::optional<base::Receiver<DeviceOpResult>> remove_rx;
  std::optional<base::Receiver<DeviceOpResult>> rename_rx;
  std::optional<base::Receiver<LoginEvent>> login_rx;
  std::optional<base::Receiver<ConnectEvent>> connect_rx;
  std::optional<base::Receiver<std::optional<std::string>>> folder_pick_rx;

  // ---- Connection and session
  ScreenState screen = ScreenState::Login{};
  std::optional<ConnectedSession> session;
  bool connecting = false;
  CancelFlag cancel_flag;
  bool support_requested = false;
  std::uint8_t support_slot = 0;
  bool slot_held = false;
  std::uint8_t slot_no = 0;
  SharedFlag support_peer_resuming = std::make_shared<std::atomic<bool>>(false);
  bool received_any = false;
  // Why the viewer itself ended the last session (the PC's stream could no longer be read),
  // while the reconnection after it runs: the waiting screen says so, and so does the session
  // it brings back.
  std::optional<std::string> viewer_end_cause;
  std::optional<Instant> connected_at;
  std::string session_key;
  std::optional<std::string> reconnect_device;
  std::optional<ReconnectParams> reconnect_params;
  bool device_session = false;
  std::optional<Instant> reconnect_deadline, reconnect_retry_at;
  std::optional<Instant> mobile_reconnect_deadline, mobile_reconnect_retry_at;
  bool transfer_mode = false;
  // What the last session's end cut off (transfers under way), until a toast has told it.
  std::optional<std::string> transfers_cut_off;
  std::optional<std::chrono::system_clock::time_point> control_started_at;
  std::optional<recorder::RecorderHandle> recorder;
  std::vector<recorder::FinishedPart> finished_recordings;
  bool preview_session = false;

  // ---- Session frame
  std::shared_ptr<FrameHost> frame_host;  // absent until the loop first resumes
  std::shared_ptr<gui::ChatEdit> chat_edit;
  SessionFrameMemo frame_memo;
  bool chat_edit_shown = false;
  bool pointer_over_ui_last = false;
  std::uint8_t os_cursor_shape = 255;
  std::optional<gui::Rect> ime_area;
  struct BridgeStart {
    Instant at;
    std::uint8_t monitor = 0;
    std::uint64_t key_frames = 0;
  };
  std::optional<BridgeStart> bridge_started_at;
  std::optional<std::pair<std::uint8_t, std::optional<Instant>>> bridge_ended;

  // The event loop ends after this turn (exit_app).
  bool exit_requested = false;

  // The wait mode the last complete idle step chose.
  WaitMode wait_mode;

  // A reconnection is pending (registered PC or phone).
  bool reconnection_pending() const {
    return reconnect_deadline.has_value() || mobile_reconnect_deadline.has_value();
  }

 private:
  const base::Clock* clock_;
};

}  // namespace quonvel::viewer::app
