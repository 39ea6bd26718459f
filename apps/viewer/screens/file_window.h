#pragma once
// The file-manager window of a session ("파일 전송"): the operator's computer on the left, the
// customer's on the right, the send and receive buttons between them and the bottom bar with
// the status line or the running transfer. It only edits the UiState: the commands it makes go
// to the panes' command lists, which the application core carries out after the pass.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

inline constexpr float kFmMinWidth = 760;
inline constexpr float kFmMinHeight = 460;

// What the window body reports of one pass: the resize handles' deltas, the title drag and
// the close button (open = false).
struct FileWindowMoves {
  float left_dx = 0, width_dx = 0, height_dx = 0;
  ImVec2 drag{0, 0};
  bool open = true;
};

// The toolbar's file-transfer entry opened the window: both panes are listed afresh (the
// remote one at its drives, the local one in the home folder) and the local pane is active.
void on_file_manager_opened(gui::UiState& ui);

// The send button ("보내기") and the receive button ("받기"): when they are enabled and what a
// click does (commands, conflicts held back for the overwrite question, the status text and,
// for folders left out, a notice from `now`).
bool send_enabled(const gui::UiState& ui);
bool receive_enabled(const gui::UiState& ui);
void send_selection(gui::UiState& ui, gui::Instant now);
void receive_selection(gui::UiState& ui);

// The bottom bar's texts: the file name taken from a progress label ("업로드: C:\a\b.txt" →
// "b.txt"), the queue text, the percentage (0 for a fraction that is not a number) and the
// bar's fill share (clamped to [0, 1]).
std::string progress_file_name(std::string_view label);
std::string progress_queue_text(std::uint64_t done, std::uint64_t total);
long progress_percent(float fraction);
float progress_fill(float fraction);
// "중단": CancelAll queued and the progress row gone at once.
void cancel_all_transfers(gui::UiState& ui);

// The window's first place (centred, not off the top left), the size changes of the resize
// handles and the title drag, all against the screen size.
void place_file_window(gui::UiState& ui, ImVec2 screen);
void apply_file_window_resize(gui::UiState& ui, const FileWindowMoves& moves, ImVec2 screen);
void apply_file_window_drag(gui::UiState& ui, ImVec2 drag, ImVec2 screen);
// The close button: closes at once, or asks first while a transfer runs.
void close_file_window(gui::UiState& ui);

// The big arrow button between the panes; true when clicked while enabled.
bool big_transfer_button(gui::Rect r, std::string_view label, bool points_right, bool enabled);

// The window's contents inside `region` (the window's rectangle).
void draw_file_transfer_window(ImVec2 size, gui::UiState& ui, gui::Rect region,
                               FileWindowMoves& moves);

// Overlay layers 7 and 8: the backdrop, the window, its moves, the close rule and then the
// dialogs, while fm_open is set.
void draw_file_manager_layer(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
