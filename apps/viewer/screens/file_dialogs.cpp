/*
 * Draws the file manager's modal dialogs each frame and carries out their answers on the UiState.
 * draw_file_dialogs draws the remote pane's dialog, the local pane's dialog, the close question
 * and the overwrite question, in that order. Each is wrapped in begin_file_dialog and
 * end_file_dialog, which must stay paired whatever Begin returns. A pane's dialog value (1 new
 * folder, 2 rename, 3 delete) selects its kFileDialogs entry. Confirmations check
 * pane_dialog_refusal, queue PaneOps and then reset the pane through close_pane_dialog.
 */
#include "viewer/screens/file_dialogs.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "base/utf8.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/file_pane.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/file_window.h"
#include "viewer/screens/pre_session_widgets.h"

namespace quonvel::viewer::screens {

using namespace gui;
using filexfer::FileCmd;

namespace {

// A nonzero dialog is matched by side and dialog value. Dialog 0 is matched by scrim name, because
// the two window questions both have remote false and dialog 0. If nothing matches, the first
// entry is returned. For example, (false, 0, "fm_overwrite_scrim") yields the last entry.
const FileDialogKind& dialog_kind(bool remote, std::uint8_t dialog, std::string_view scrim = {}) {
  for (const auto& k : kFileDialogs) {
    if (dialog != 0 ? (k.remote == remote && k.dialog == dialog) : k.scrim == scrim) return k;
  }
  return kFileDialogs[0];
}

// The dialog frame: the scrim, then a titled window centred on the screen, raised above it.
// end_file_dialog() follows either way.
bool begin_file_dialog(UiState& ui, const FileDialogKind& kind) {
  draw_backdrop(ui, backdrop(kind.scrim));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // A pivot of (0.5, 0.5) places the window's centre, not its corner, at the screen's middle, and
  // this happens on every frame.
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22, 18));
  const std::string title(kind.title);
  const bool open =
      ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // WindowPadding is pushed only around Begin, which reads it for this window.
  ImGui::PopStyleVar();
  runtime().layers.add_current(LayerOrder::Foreground);
  // A repaint is requested only on the frame the window appears.
  if (ImGui::IsWindowAppearing()) runtime().repaint.request_repaint();
  // ItemSpacing 0 and the UI-map place stay pushed until end_file_dialog pops them, in reverse
  // order.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ui_map_push_place(kind.title);
  return open;
}

void end_file_dialog() {
  ui_map_pop_place();
  ImGui::PopStyleVar();
  // The window is taken before End, because after End the current window is the parent again.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImGui::End();
  raise_layer(w);
}

void file_text_line(std::string_view text, float size, ImU32 colour, bool strong = false) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_text(dl, at, text, size, colour);
  // A strong line is drawn twice, half a pixel apart, and its Dummy is one pixel wider to hold the
  // thickened text.
  if (strong) paint_text(dl, ImVec2(at.x + 0.5f, at.y), text, size, colour);
  const ImVec2 ts = text_size(text, size);
  ImGui::Dummy(ImVec2(ts.x + (strong ? 1 : 0), ts.y));
}

// A button of `size` with its label painted; `fill` 0 keeps the ordinary button style.
bool file_dialog_button(const char* id, std::string_view label, ImVec2 size, ImU32 fill) {
  // All three button colours are set to fill, so hovering and pressing do not change it.
  if (fill != 0) {
    ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(fill));
  }
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Button(id, size);
  ui_map_item(label);
  if (fill != 0) ImGui::PopStyleColor(3);
  // The "##" id shows no text, so the label is painted centred over the button's rectangle after
  // the button is drawn.
  paint_text_centred(ImGui::GetWindowDrawList(), min, ImVec2(min.x + size.x, min.y + size.y), label,
                     13.0f, TEXT);
  return clicked;
}

// Two buttons of `size`, 10 apart, centred as a pair in the content width.
std::pair<bool, bool> button_pair(const char* first_id, std::string_view first, ImU32 fill,
                                  ImVec2 size) {
  const float row = ImGui::GetContentRegionAvail().x;
  // For example, a 300-wide row with 80-wide buttons gives (300 - 170) / 2 = 65. A row narrower
  // than the pair clamps this to 0, and the pair starts at the left edge.
  const float lead = std::max(row - (size.x * 2 + 10), 0.0f) / 2;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + lead);
  const bool a = file_dialog_button(first_id, first, size, fill);
  ImGui::SameLine(0, 10);
  const bool b = file_dialog_button("##cancel", "취소", size, 0);
  return {a, b};
}

float natural_width(std::string_view label) {
  return text_width(label, 13.0f) + ImGui::GetStyle().FramePadding.x * 2;
}

void draw_delete_body(UiState& ui, bool is_remote) {
  FilePaneState& pane = pane_of(ui, is_remote);
  file_text_line(fmt::format("'{}'", pane.dialog_subject), 14.0f, TEXT, true);
  vspace(4);
  file_text_line(is_remote ? "이 항목을 고객 PC에서 삭제하시겠습니까?"
                           : "이 항목을 내 PC에서 삭제하시겠습니까?",
                 13.0f, TEXT);
  vspace(4);
  file_text_line("폴더는 내용까지 모두 삭제되며 되돌릴 수 없습니다.", 12.0f, RED);
  vspace(14);
  const auto [del, cancel] = button_pair("##delete", "삭제", RED, ImVec2(80, 30));
  if (del) {
    confirm_delete_dialog(ui, is_remote);
  } else if (cancel) {
    close_pane_dialog(pane);
  }
}

void draw_pane_dialog(UiState& ui, bool is_remote) {
  FilePaneState& pane = pane_of(ui, is_remote);
  // Any other value draws nothing and returns before begin_file_dialog, so end_file_dialog is
  // skipped as well and the pairing holds.
  if (pane.dialog < 1 || pane.dialog > 3) return;
  const FileDialogKind& kind = dialog_kind(is_remote, pane.dialog);
  if (begin_file_dialog(ui, kind)) {
    if (pane.dialog == 3) {
      if (is_remote) {
        draw_remote_delete_dialog(ui);
      } else {
        draw_local_delete_dialog(ui);
      }
    } else {
      // Dialogs 1 and 2 share this body; only the kind's title tells them apart.
      switch (draw_name_dialog(pane)) {
        case DialogAnswer::Ok:
          confirm_name_dialog(ui, is_remote);
          break;
        case DialogAnswer::Cancel:
          close_pane_dialog(pane);
          break;
        case DialogAnswer::None:
          break;
      }
    }
  }
  end_file_dialog();
}

}  // namespace

void close_pane_dialog(FilePaneState& pane) {
  // Every dialog field is reset, but the pane's selection is left as it is.
  pane.dialog = 0;
  pane.dialog_text.clear();
  pane.dialog_subject.clear();
  pane.dialog_folder.clear();
  pane.dialog_names.clear();
}

bool confirm_name_dialog(UiState& ui, bool is_remote) {
  FilePaneState& pane = pane_of(ui, is_remote);
  // Surrounding white space is trimmed, so a name of only blanks becomes empty and leaves the
  // dialog open.
  const std::string name(base::trim_white_space(pane.dialog_text));
  if (name.empty()) return false;
  // The dialog acts on the folder it was opened on: once the pane has moved on, the name
  // joined to the new folder would name some other entry.
  if (auto refusal = pane_dialog_refusal(pane)) {
    // A refusal queues nothing, and the status is prefixed by the dialog kind.
    ui.transfer_status =
        fmt::format("{} {}", pane.dialog == 1 ? "새 폴더:" : "이름 변경:", *refusal);
  } else if (pane.dialog == 1) {
    queue_pane_op(ui, is_remote,
                  PaneOp{PaneOp::NewFolder{pane_join_folder(is_remote, pane.dialog_folder, name)}});
  } else if (pane.dialog == 2 && pane_shows_row(pane, pane.dialog_subject)) {
    // The old path is dialog_folder joined with the old name, and the new name is passed bare.
    queue_pane_op(ui, is_remote,
                  PaneOp{PaneOp::Rename{
                      pane_join_folder(is_remote, pane.dialog_folder, pane.dialog_subject), name}});
  } else if (pane.dialog == 2) {
    ui.transfer_status =
        fmt::format("이름 변경: '{}'이(가) 목록에 없어 바꾸지 않았습니다.", pane.dialog_subject);
  }
  // Every path past the empty-name check closes the dialog and returns true, whether an op was
  // queued, refused or dropped.
  close_pane_dialog(pane);
  return true;
}

void confirm_delete_dialog(UiState& ui, bool is_remote) {
  FilePaneState& pane = pane_of(ui, is_remote);
  if (auto refusal = pane_dialog_refusal(pane)) {
    ui.transfer_status = fmt::format("삭제: {}", *refusal);
  } else {
    // The entries chosen when the dialog opened, those still rows of that folder.
    std::size_t sent = 0;
    // Names that are no longer rows are skipped silently. A status is set only when every name was
    // skipped.
    for (const std::string& name : pane.dialog_names) {
      if (!pane_shows_row(pane, name)) continue;
      queue_pane_op(ui, is_remote,
                    PaneOp{PaneOp::Delete{pane_join_folder(is_remote, pane.dialog_folder, name)}});
      ++sent;
    }
    if (sent == 0) ui.transfer_status = "삭제: 선택한 항목이 목록에 없어 삭제하지 않았습니다.";
  }
  // The selection is cleared in every case, including after a refusal.
  pane.selection.clear();
  close_pane_dialog(pane);
}

void stop_and_close(UiState& ui) {
  // CancelAll always goes to the remote pane's command list.
  ui.remote_pane.cmds.push_back(FileCmd{FileCmd::CancelAll{}});
  ui.transfer_progress.reset();
  ui.fm_open = false;
  ui.fm_close_confirm = false;
}

std::string overwrite_list_text(const std::vector<std::string>& conflicts) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(conflicts.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += conflicts[i];
  }
  // For example, seven names give the first five joined by ", " and then " 외 2개". Five or fewer
  // names get no suffix, and an empty list gives an empty string.
  if (conflicts.size() > 5) out += fmt::format(" 외 {}개", conflicts.size() - 5);
  return out;
}

void answer_overwrite(UiState& ui, DialogAnswer answer) {
  if (answer == DialogAnswer::None || !ui.pending_overwrite) return;
  // The pending question is moved out and reset before acting, so either answer closes it.
  PendingOverwrite pending = std::move(*ui.pending_overwrite);
  ui.pending_overwrite.reset();
  if (answer == DialogAnswer::Cancel) {
    ui.transfer_status = "전송을 취소했습니다.";
    return;
  }
  const auto uploads = std::count_if(
      pending.cmds.begin(), pending.cmds.end(),
      [](const FileCmd& c) { return std::holds_alternative<FileCmd::QueueUpload>(c.body); });
  const auto downloads = std::count_if(
      pending.cmds.begin(), pending.cmds.end(),
      [](const FileCmd& c) { return std::holds_alternative<FileCmd::Download>(c.body); });
  auto& out = ui.remote_pane.cmds;
  // Ok appends every pending command in order. The status shows the download count only when there
  // are no uploads; otherwise it shows the upload count, so 2 uploads and 1 download report 2.
  out.insert(out.end(), pending.cmds.begin(), pending.cmds.end());
  ui.transfer_status = uploads == 0 && downloads > 0
                           ? fmt::format("받기: {}개(덮어쓰기)", downloads)
                           : fmt::format("전송 시작: {}개 파일(덮어쓰기)", uploads);
}

DialogAnswer draw_name_dialog(FilePaneState& pane) {
  const ImGuiID field = ImGui::GetID("##fm_name");
  // Asked only while the field lacks the focus (a request on an active edit starts it again),
  // and not while a button is held: the request, carried out a pass later, would take its click.
  if (ImGui::GetActiveID() != field && ImGui::GetActiveID() == 0 && !ImGui::IsAnyMouseDown()) {
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetNextItemWidth(240);
  // Escape makes ImGui put back the text the field had when it took the focus; the dialog does
  // not react to Escape, so the name typed so far stays.
  const std::string typed = pane.dialog_text;
  const bool entered =
      ImGui::InputText("##fm_name", &pane.dialog_text, ImGuiInputTextFlags_EnterReturnsTrue);
  ui_map_item("이름");
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    pane.dialog_text = typed;
    // The field lost the focus with it; the next pass, at once, gives it back.
    runtime().repaint.request_repaint();
  }
  vspace(14);
  const auto [ok, cancel] = button_pair("##ok", "확인", ACCENT, ImVec2(80, 30));
  // OK is tested before Cancel, and Enter counts as OK.
  if (ok || entered) return DialogAnswer::Ok;
  if (cancel) return DialogAnswer::Cancel;
  return DialogAnswer::None;
}

void draw_local_delete_dialog(UiState& ui) { draw_delete_body(ui, false); }

void draw_remote_delete_dialog(UiState& ui) { draw_delete_body(ui, true); }

void draw_close_transfer_dialog(UiState& ui) {
  file_text_line("파일 전송이 진행 중입니다.", 13.0f, TEXT);
  vspace(4);
  file_text_line("창을 닫으면 전송이 중단됩니다.", 12.0f, TEXT_MUTED);
  vspace(12);
  // Each button is as wide as its label plus the frame padding on both sides. Stop is tested
  // first, so it wins if both are pressed.
  const bool stop = file_dialog_button("##stop_close", "중단하고 닫기",
                                       ImVec2(natural_width("중단하고 닫기"), 30), RED);
  ImGui::SameLine(0, 10);
  const bool keep =
      file_dialog_button("##keep", "전송 계속", ImVec2(natural_width("전송 계속"), 30), 0);
  if (stop) {
    stop_and_close(ui);
  } else if (keep) {
    ui.fm_close_confirm = false;
  }
}

DialogAnswer draw_overwrite_dialog(const PendingOverwrite& pending) {
  // The 360-wide Dummy sets the minimum width of the auto-resizing window.
  ImGui::Dummy(ImVec2(360, 0));
  file_text_line("같은 이름의 항목이 이미 있습니다.", 13.0f, TEXT, true);
  vspace(2);
  file_text_line(overwrite_list_text(pending.conflicts), 12.0f, TEXT_MUTED);
  vspace(2);
  file_text_line("덮어쓸까요?", 12.5f, TEXT);
  vspace(14);
  const auto [overwrite, cancel] = button_pair("##overwrite", "덮어쓰기", ACCENT, ImVec2(88, 30));
  if (overwrite) return DialogAnswer::Ok;
  if (cancel) return DialogAnswer::Cancel;
  return DialogAnswer::None;
}

void draw_file_dialogs(UiState& ui) {
  // Both panes' dialogs can be drawn in the same frame, the remote one first.
  draw_pane_dialog(ui, true);
  draw_pane_dialog(ui, false);
  if (ui.fm_close_confirm) {
    if (!ui.transfer_progress) {
      // The transfer ended before the answer: the window closes by itself.
      ui.fm_open = false;
      ui.fm_close_confirm = false;
    } else {
      if (begin_file_dialog(ui, dialog_kind(false, 0, "fm_close_confirm_scrim"))) {
        draw_close_transfer_dialog(ui);
      }
      end_file_dialog();
    }
  }
  if (ui.pending_overwrite) {
    DialogAnswer answer = DialogAnswer::None;
    if (begin_file_dialog(ui, dialog_kind(false, 0, "fm_overwrite_scrim"))) {
      answer = draw_overwrite_dialog(*ui.pending_overwrite);
    }
    end_file_dialog();
    // The answer is applied after end_file_dialog, so pending_overwrite stays valid while the
    // window's body reads it.
    answer_overwrite(ui, answer);
  }
}

}  // namespace quonvel::viewer::screens
