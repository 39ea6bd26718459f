#pragma once
// UiState: the user interface's whole memory, one record owned by the App and passed by
// reference to every drawing function of a pass. It holds what the screens edit, which layers
// are open, the facts the application core copies in before a pass and the requests it reads
// after one. Main thread only; nothing else ever touches it.

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/file_msg.h"
#include "recorder/settings.h"
#include "viewer/gui/chat_log.h"
#include "viewer/gui/pane_cmds.h"
#include "viewer/gui/soft_wrap.h"
#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui {

using Instant = std::chrono::steady_clock::time_point;

struct Rect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool contains(float x, float y) const {
    return x >= min_x && x < max_x && y >= min_y && y < max_y;
  }
  bool operator==(const Rect&) const = default;
};

// The timed notice. It runs on time, not on counted passes: a screen that is redrawn only
// twice a second must not keep a notice for minutes.
struct Toast {
  std::optional<std::string> text;
  Instant expires{};
};

inline constexpr std::chrono::milliseconds kToastDuration{4000};       // 240 passes at 60/s
inline constexpr std::chrono::milliseconds kToastLongDuration{10000};  // 600 passes at 60/s

struct RecordingUiStatus {
  struct Off {
    bool operator==(const Off&) const = default;
  };
  struct Waiting {
    bool operator==(const Waiting&) const = default;
  };
  struct Recording {
    std::string path;
    bool operator==(const Recording&) const = default;
  };
  struct Stopped {
    std::string reason;
    bool operator==(const Stopped&) const = default;
  };
  std::variant<Off, Waiting, Recording, Stopped> value = Off{};
  bool operator==(const RecordingUiStatus&) const = default;
};

struct MonitorInfo {
  std::uint16_t width = 0, height = 0;
  std::uint8_t index = 0, primary = 0;
};

struct ThumbnailInboxItem {
  std::uint64_t stamp = 0;
  std::uint8_t index = 0;
  std::vector<std::uint8_t> image;
};

struct MonitorThumb {
  std::uint64_t stamp = 0;
  Texture texture;
};

// The monitor thumbnails as the PC sent them, before decoding: the newest bytes per monitor,
// and when (GUI time, seconds) each monitor's thumbnail was last drawn. A thumbnail is decoded
// only while something draws it (take_thumbnails).
struct ThumbBytes {
  std::map<std::uint8_t, ThumbnailInboxItem> newest;
  std::map<std::uint8_t, double> drawn_at;
  double decoded_at = -std::numeric_limits<double>::infinity();
};

struct ClipTransferSnapshot {
  std::uint64_t total = 0, done = 0;
  std::uint32_t file_count = 0, transfer_id = 0;
  bool visible = false, outgoing = false;
};

struct TransferProgress {
  std::string label;
  float fraction = 0;
};

struct PaneClip {
  std::string path;
  bool cut = false;
};

// One side of the file manager. The pane appends commands during a pass; the application core
// takes them after it: `cmds` (remote pane) go to the file client, `local_cmds` (local pane) it
// carries out itself.
struct FilePaneState {
  std::string path;  // empty: the drive list shows
  std::vector<std::string> selection;
  std::uint8_t dialog = 0;  // 0 none, 1 new folder, 2 rename, 3 delete
  std::string dialog_text, dialog_subject;
  // The folder the dialog was opened on and the entries it acts on (rename: one; delete: all
  // chosen then): it acts there or not at all.
  std::string dialog_folder;
  std::vector<std::string> dialog_names;
  std::vector<std::string> drives;
  std::vector<std::string> drive_labels;  // local pane only
  std::vector<protocol::ListingEntry> listing;
  // The folder `listing` came from ("" the drive list). Unlike `path` while a new folder's
  // listing is awaited: the rows then shown are another folder's and nothing is built from them.
  std::string listing_path;
  std::string error_text;  // local pane only
  std::string path_edit;
  std::optional<PaneClip> clip;
  std::vector<filexfer::FileCmd> cmds;   // remote pane only
  std::vector<LocalPaneCmd> local_cmds;  // local pane only
};

struct QualitySnapshot {
  std::string curtain_text;
  float bitrate = 0;
  std::uint32_t fps = 0;
  bool curtain = false;
};

struct CurtainRequest {
  bool enabled = false;
  std::string text;
};

struct ClipSpeedSample {
  double time = 0;
  std::uint64_t bytes = 0;
  std::uint32_t transfer_id = 0;
};

struct SwitchBridge {
  std::uint8_t index = 0;
  float opacity = 0;
};

inline constexpr const char* kDefaultCurtainText =
    "원격 지원이 진행 중입니다.\n컴퓨터를 끄지 마십시오.";
inline constexpr std::uint8_t kNoAction = 6;

struct UiState {
  // Session facts, copied in by the application core before each pass.
  std::string route_kind;
  std::string session_text;
  bool fullscreen = false;
  bool phone_mode = false;
  bool chat_hidden = false;
  bool cap_curtain = true, cap_gaming = true, cap_sound = true, cap_ctrl_alt_del = true,
       cap_file_transfer = true, cap_clipboard = true;
  std::optional<Rect> video_rect;
  std::uint64_t session_seconds = 0;
  std::uint32_t stats_fps = 0;
  float stats_decode_ms = 0;
  std::vector<MonitorInfo> monitors;
  std::uint8_t current_monitor = 0;
  std::vector<ThumbnailInboxItem> thumbnail_inbox;
  std::optional<SwitchBridge> switch_bridge;
  std::vector<ChatLine> chat_messages;  // bounded: see chat_log.h
  std::uint32_t chat_input_lines = 1;
  float chat_flash = 0;
  bool gaming_capture_notice = false, share_paused = false, phone_locked = false,
       phone_control_off = false, display_throttled = false;
  std::uint8_t throttle_fps = 0;  // read only while display_throttled is set
  std::optional<Instant> throttle_notice_until;
  RecordingUiStatus recording_status;
  std::optional<ClipTransferSnapshot> clip_transfer;
  std::string transfer_status;
  std::optional<TransferProgress> transfer_progress;
  std::uint64_t transfer_done = 0, transfer_total = 0;
  bool quick_send_active = false;
  std::string quick_send_target;
  std::string local_pc_name;
  // The application core's own values, copied in beside throttle_fps; no screen reads them.
  std::string core_text_a, core_text_b;
  bool core_flag_a = false, core_flag_b = false, core_flag_c = false;
  std::uint8_t core_byte = 0;

  // File manager.
  FilePaneState remote_pane, local_pane;
  bool fm_open = false;
  bool fm_close_confirm = false;
  bool widget_focused = false;
  std::optional<std::pair<float, float>> fm_window_pos;
  std::pair<float, float> fm_window_size{1180.0f, 720.0f};
  std::uint8_t active_pane = 2;          // 0 local, 1 remote, 2 neither
  std::uint8_t pane_scroll_request = 2;  // 2 none
  std::optional<std::array<Texture, 9>> fm_icons;
  std::optional<PendingOverwrite> pending_overwrite;

  // Overlay state.
  std::vector<Rect> ui_rects;
  // A part of the window this pass paints opaque (points): nothing under it, the remote picture
  // included, can be seen, so a new picture need not be drawn there. Set through cover_opaque by
  // the windows that fill their body with an opaque colour, cleared at each pass.
  std::optional<Rect> opaque_cover;
  bool chat_open = false;
  bool chat_uncollapse = false;
  std::optional<Rect> chat_edit_rect;
  bool chat_send_clicked = false;
  std::vector<std::string> outgoing_texts;
  bool phone_input_open = false, phone_input_cancel = false, phone_enter_after = false;
  bool end_dialog_open = false, end_focus_given = false;
  std::uint8_t end_focus = 0;  // the end dialog's own keyboard focus: 0 "종료", 1 "취소"
  float top_bar_reveal = 0, strip_reveal = 0;
  bool top_bar_pinned = false, strip_hovered = false;
  std::optional<std::uint8_t> pending_monitor, monitor_switch_request;
  std::map<std::uint8_t, MonitorThumb> monitor_thumbs;
  ThumbBytes thumb_bytes;
  bool thumbs_wanted = false;
  double thumbs_tick_time = -std::numeric_limits<double>::infinity();
  Texture icon_control, icon_clipboard;  // null while absent
  std::optional<ClipSpeedSample> clip_speed_sample;
  double clip_speed = 0;
  std::optional<std::uint32_t> clip_cancel_request;
  Toast toast;

  // Requests read by the application core after the pass.
  std::uint8_t action_request = kNoAction;
  std::uint8_t phone_key = 0;
  bool window_drag_request = false, exit_request = false, minimize_request = false,
       maximize_request = false, fullscreen_request = false;
  bool control_enabled = true;
  bool clipboard_shared = true;

  // Settings.
  bool settings_open = false;
  std::optional<std::pair<float, float>> settings_window_pos;
  std::uint8_t settings_tab = 0;  // 0 screen, 1 sound, 2 privacy, 3 recording
  bool view_original = false;
  float bitrate_mbps = 3.0f;
  std::uint32_t fps_limit = 60;
  bool gaming_mode = false;
  bool sound_enabled = false;
  bool curtain_enabled = false;
  std::string curtain_text = kDefaultCurtainText;
  WrappedEditState curtain_wrap;  // the notice's box, wrapped at its width
  bool rec_enabled = false;
  std::string rec_folder_text;
  bool rec_keep = true;
  std::uint32_t rec_keep_count = 10;
  std::string rec_keep_text = "10";
  bool rec_browse_request = false;
  // Why the recording settings last applied could not be saved to their file; shown in the
  // recording tab while it holds (the change is used for this connection only).
  std::optional<std::string> rec_settings_unsaved;
  std::optional<bool> view_mode_request, gaming_request, sound_request;
  std::optional<QualitySnapshot> quality_snapshot;
  std::optional<recorder::RecordingSettings> recording_snapshot;
  std::optional<std::uint32_t> bitrate_request, fps_request;
  std::optional<CurtainRequest> curtain_request;
  std::optional<recorder::RecordingSettings> recording_settings_request;
};

UiState new_ui_state(std::string route_kind, std::string session_text);

// Clears the per-pass requests, the covered rectangles and the chat box's place; called at the
// start of every pass.
void begin_ui_pass(UiState& ui);
// A window of this pass fills `body` with an opaque colour, its corners rounded by `rounding`:
// the inside, without the corners, becomes the pass's opaque_cover when it is larger than the
// one another window gave.
void cover_opaque(UiState& ui, const Rect& body, float rounding);

void show_toast_str(UiState& ui, std::string_view text, Instant now);
void show_toast(UiState& ui, std::string text, Instant now);
void show_toast_long(UiState& ui, std::string text, Instant now);

struct RecordingBadge {
  std::string label;
  ImU32 colour = 0;
  std::string tooltip;
};
std::optional<RecordingBadge> recording_badge(const RecordingUiStatus& status);

// While true the application core forwards no pointer or key input to the remote side.
bool input_captured_by_overlay(const UiState& ui);
// Whether the transfer panel shows with no window that takes the input beside it.
bool only_transfer_panel_captures(const UiState& ui);

// Sets thumbs_wanted every two seconds of input time (seconds).
void two_second_tick(UiState& ui, double input_time);

}  // namespace quonvel::viewer::gui
