#pragma once
// The file manager's small modal dialogs: new folder and rename (one body for both panes),
// the delete questions, the close-while-transferring question and the overwrite question.
// Each stands on its own backdrop and is raised above it; none reacts to Escape. They only
// edit the UiState: what they confirm is appended to the pane's command list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

struct FileDialogKind {
  bool remote;          // which pane's dialog (the close and overwrite questions: false)
  std::uint8_t dialog;  // the pane's dialog value; 0 for the two window questions
  std::string_view scrim;
  std::string_view title;
};

// Every dialog, in drawing order (the remote pane's, the local pane's, the close question,
// the overwrite question).
inline constexpr FileDialogKind kFileDialogs[] = {
    {true, 1, "fm_remote_input_scrim", "새 폴더"},
    {true, 2, "fm_remote_input_scrim", "파일명 변경"},
    {true, 3, "fm_remote_del_scrim", "삭제 확인"},
    {false, 1, "fm_local_input_scrim", "새 폴더 (내 PC)"},
    {false, 2, "fm_local_input_scrim", "파일명 변경 (내 PC)"},
    {false, 3, "fm_local_del_scrim", "삭제 확인 (내 PC)"},
    {false, 0, "fm_close_confirm_scrim", "전송 중단 확인"},
    {false, 0, "fm_overwrite_scrim", "덮어쓰기 확인"},
};

// Ok: the name dialog's OK (or Enter), the overwrite question's "덮어쓰기".
enum class DialogAnswer { None, Ok, Cancel };

// Closing a pane's dialog: both texts emptied, dialog 0.
void close_pane_dialog(gui::FilePaneState& pane);
// OK of the new-folder or rename dialog: the trimmed name queued as a NewFolder or Rename of
// the pane's side; a name of only blanks does nothing and keeps the dialog. True when closed.
// A rename whose entry is no row of the folder shown any more closes without a command.
bool confirm_name_dialog(gui::UiState& ui, bool is_remote);
// "삭제": every selected name that is a row of the folder shown deleted in selection order, the
// selection emptied, the dialog closed.
void confirm_delete_dialog(gui::UiState& ui, bool is_remote);

// "중단하고 닫기": CancelAll, the progress row gone, the window closed.
void stop_and_close(gui::UiState& ui);
// The overwrite question's list: the first five names, then " 외 N개".
std::string overwrite_list_text(const std::vector<std::string>& conflicts);
// The answer to the overwrite question (None keeps it).
void answer_overwrite(gui::UiState& ui, DialogAnswer answer);

// Dialog bodies (inside their windows).
DialogAnswer draw_name_dialog(gui::FilePaneState& pane);
void draw_local_delete_dialog(gui::UiState& ui);
void draw_remote_delete_dialog(gui::UiState& ui);
void draw_close_transfer_dialog(gui::UiState& ui);
DialogAnswer draw_overwrite_dialog(const gui::PendingOverwrite& pending);

// Overlay layer 8, after the window: the pending dialogs in order, each over its backdrop.
void draw_file_dialogs(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
