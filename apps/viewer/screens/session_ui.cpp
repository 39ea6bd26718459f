#include "viewer/screens/session_ui.h"

#include "viewer/gui/chat_edit.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/icons.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/toast.h"
#include "viewer/screens/chat.h"
#include "viewer/screens/file_window.h"
#include "viewer/screens/monitors.h"
#include "viewer/screens/notices.h"
#include "viewer/screens/panels.h"
#include "viewer/screens/quick_drop.h"
#include "viewer/screens/settings.h"
#include "viewer/screens/top_frame.h"

namespace quonvel::viewer::screens {

using namespace gui;

void draw_session_ui(UiState& ui) {
  GuiRuntime& rt = runtime();
  // Start of the pass.
  ui.action_request = kNoAction;
  if (rt.textures) load_icons(ui, *rt.textures, embedded_icon);
  take_thumbnails(ui, rt.textures, ImGui::GetTime());
  if (!ui.fullscreen) {
    ui.strip_reveal = 0;
    ui.strip_hovered = false;
  }
  begin_ui_pass(ui);
  const Instant now = rt.clock->steady_now();

  // 1: the still picture while a monitor switch runs.
  draw_switch_bridge(ui);
  // 2 to 4 in fullscreen, 2' otherwise.
  update_top_bar_reveal(ui);
  if (ui.fullscreen) {
    draw_floating_bar(ui);
    const PullTab tab = draw_pull_tab(ui);
    draw_thumb_strip(ui, tab.rect, tab.hovered);
  } else {
    draw_top_panel(ui);
  }
  // 5 chat window, 6 phone text card, 7 file manager with 8 its dialogs, 9 settings,
  // 10 clipboard transfer, 11 quick drop.
  draw_chat_layer(ui);
  draw_phone_layer(ui);
  draw_file_manager_layer(ui);
  draw_settings_window(ui);
  draw_clip_transfer_layer(ui);
  draw_quick_drop_layer(ui);

  // 12: ending the session.
  draw_end_session_dialog(ui);
  if (!ui.end_dialog_open) ui.end_focus_given = false;
  // 13 to 17.
  draw_toast(ui.toast);
  draw_notices(ui, now);
  // 18.
  if (!ui.fullscreen) draw_window_border();
  if (rt.chat_edit) chat_edit_end_pass(*rt.chat_edit);
}

}  // namespace quonvel::viewer::screens
