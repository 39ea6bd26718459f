#pragma once
// The quick-drop panel ("파일 보내기"): files dropped on the session window while the file
// manager is closed go to the customer's Downloads folder; the panel shows their progress over
// a backdrop until the file client reports the send over. No close button, no Escape: only
// "전송 취소".

#include <optional>
#include <string>

#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::screens {

struct QuickDropView {
  std::string label;                      // the running file, or "전송 준비 중…"
  std::optional<std::string> count_text;  // "2 / 3개" for two files or more
  float fraction = 0;
  std::string destination;
};

QuickDropView quick_drop_view(const gui::UiState& ui);

// The panel's content; "전송 취소" appends CancelAll to the remote command list.
void draw_quick_drop_panel(gui::UiState& ui, const QuickDropView& view);
// Overlay layer 11, while quick_send_active is set.
void draw_quick_drop_layer(gui::UiState& ui);

}  // namespace quonvel::viewer::screens
