/*
 * Draws the file-transfer window as an overlay and turns its buttons into transfer commands.
 * draw_file_manager_layer places the window and draws its body through draw_file_transfer_window
 * (panes, centre buttons, bottom bar). The resize, drag and close reported in FileWindowMoves are
 * applied only after the area ends, so they show on the next frame. send_selection and
 * receive_selection build FileCmd batches from the panes' selections. A batch is either appended
 * to the remote pane's command list or parked in pending_overwrite for the overwrite question. The
 * window's place and size persist in UiState, and fm_window_pos stays empty until
 * place_file_window first centres it.
 */
#include "viewer/screens/file_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/diag.h"
#include "base/utf8.h"
#include "file_client/upload_walk.h"
#include "viewer/gui/chrome.h"
#include "viewer/gui/file_pane.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/file_dialogs.h"

namespace quonvel::viewer::screens {

using namespace gui;
using filexfer::FileCmd;

namespace {

// Height of the title strip: the side resize handles and the body fill start below it.
constexpr float kTitle = 44;
constexpr float kWindowRounding = 12;
// Height of the bottom bar, measured up from the window's bottom edge.
constexpr float kBar = 56;
constexpr std::string_view kLog = "filexfer.log";

// A folder path without trailing separators (the root keeps its one).
std::string folder_key(std::string_view path) {
  std::string s(path);
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// Used only for the debug log. For example, {"a", "b"} gives ["a", "b"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  return out + "]";
}

const protocol::ListingEntry* listed(const FilePaneState& pane, std::string_view name) {
  for (const auto& e : pane.listing) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void paint_text_vcentred(ImDrawList* dl, float x, float cy, std::string_view text, float size,
                         ImU32 colour) {
  // The text is measured so that its middle, not its top, sits on cy.
  const ImVec2 ts = text_size(text, size);
  paint_text(dl, ImVec2(x, cy - ts.y / 2), text, size, colour);
}

// The close button's cross: two lines over ±5.5 px.
void paint_cross(ImDrawList* dl, ImVec2 c, ImU32 colour) {
  dl->AddLine(ImVec2(c.x - 5.5f, c.y - 5.5f), ImVec2(c.x + 5.5f, c.y + 5.5f), colour, 1.7f);
  dl->AddLine(ImVec2(c.x - 5.5f, c.y + 5.5f), ImVec2(c.x + 5.5f, c.y - 5.5f), colour, 1.7f);
}

// Text clipped at `right` (the clip rectangle of the draw list).
void paint_text_clipped(ImDrawList* dl, ImVec2 pos, float right, std::string_view text, float size,
                        ImU32 colour) {
  // Nothing would be visible, and the clip rectangle would be inverted.
  if (right <= pos.x) return;
  // The rectangle reaches 4 px above the text and twice the size below it so glyphs are not cut
  // vertically. It is intersected with the current clip, so only the right edge is new.
  dl->PushClipRect(ImVec2(pos.x, pos.y - 4), ImVec2(right, pos.y + size * 2), true);
  paint_text(dl, pos, text, size, colour);
  dl->PopClipRect();
}

void draw_bottom_bar(UiState& ui, float l, float r, float b) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float top = b - kBar, cy = b - kBar / 2;
  dl->AddRectFilled(ImVec2(l, top), ImVec2(r, b), SURFACE, 12.0f, ImDrawFlags_RoundCornersBottom);
  dl->AddLine(ImVec2(l, top + 0.5f), ImVec2(r, top + 0.5f), BORDER, 1.0f);
  // Without a running transfer the bar shows one line: the transfer status first, then the local
  // pane's error, and otherwise the fixed hint.
  if (!ui.transfer_progress) {
    std::string_view text = "파일을 선택하고 가운데 보내기/받기 버튼을 누르세요.";
    if (!ui.transfer_status.empty()) {
      text = ui.transfer_status;
    } else if (!ui.local_pane.error_text.empty()) {
      text = ui.local_pane.error_text;
    }
    paint_text_vcentred(dl, l + 24, cy, text, 12.5f, TEXT_MUTED);
    // The status line is no control, but tools driving the program read it through the map.
    ui_map_record(text, l + 24, top, l + 24 + text_width(text, 12.5f), b);
    return;
  }
  // A copy is taken because the cancel click at the end resets transfer_progress.
  const TransferProgress progress = *ui.transfer_progress;
  const std::string queue = progress_queue_text(ui.transfer_done, ui.transfer_total);
  paint_text_vcentred(dl, l + 24, cy, queue, 12.0f, TEXT_MUTED);
  const float glyph_x = l + 24 + text_width(queue, 12.0f) + 16;
  paint_file_glyph(dl, glyph_x + 8, cy, 16);
  // The track is 220 px wide, ending 132 px from the right edge. The percentage is right-aligned
  // at 88 px from the edge and the cancel button fills the last 76 to 24 px.
  const float track_l = r - 352, track_r = r - 132;
  const std::string name = progress_file_name(progress.label);
  const ImVec2 ns = text_size(name, 13.0f);
  // The name is cut 16 px before the track so a long name never runs under the bar.
  paint_text_clipped(dl, ImVec2(glyph_x + 16 + 14, cy - ns.y / 2), track_l - 16, name, 13.0f, TEXT);
  dl->AddRectFilled(ImVec2(track_l, cy - 4), ImVec2(track_r, cy + 4), FIELD, 4.0f);
  // Example: a fraction of 0.62 fills 220 × 0.62 = 136.4 px. A NaN fraction fills nothing.
  const float fill = (track_r - track_l) * progress_fill(progress.fraction);
  if (fill > 0)
    dl->AddRectFilled(ImVec2(track_l, cy - 4), ImVec2(track_l + fill, cy + 4), ACCENT, 4.0f);
  const std::string percent = fmt::format("{}%", progress_percent(progress.fraction));
  const ImVec2 ps = text_size(percent, 12.5f);
  paint_text(dl, ImVec2(r - 88 - ps.x, cy - ps.y / 2), percent, 12.5f, TEXT);

  const ImVec2 cmin(r - 76, cy - 12), cmax(r - 24, cy + 12);
  ImGui::SetCursorScreenPos(cmin);
  // The button is submitted before the fill is drawn so that IsItemHovered below refers to it.
  const bool clicked = ImGui::InvisibleButton("fm_cancel", ImVec2(52, 24));
  ui_map_item("중단");
  dl->AddRectFilled(cmin, cmax, ImGui::IsItemHovered() ? RED : CARD, 6.0f);
  paint_text_centred(dl, cmin, cmax, "중단", 11.5f, TEXT);
  // Handled after the drawing: the bar switches to the status line on the next pass, since the
  // progress is reset at once.
  if (clicked) cancel_all_transfers(ui);
}

}  // namespace

void on_file_manager_opened(UiState& ui) {
  // Both sides leave the folder of the last opening at once, with its selection: nothing chosen
  // then is sent from the rows that still show until the new listings replace them.
  show_pane_drives(ui, true);
  show_pane_drives(ui, false);
  // Queued after the local ShowDrives, so the local pane ends up in the home folder while the
  // remote pane is left at its drive list.
  ui.local_pane.local_cmds.push_back(LocalPaneCmd{
      LocalPaneCmd::KnownFolder{static_cast<std::uint8_t>(protocol::KnownFolderKind::Home)}});
  ui.active_pane = 0;
}

bool send_enabled(const UiState& ui) {
  // The remote rows must be the target folder's: they are what an upload is checked against.
  return !pane_chosen_names(ui.local_pane).empty() && pane_rows_current(ui.remote_pane);
}

bool receive_enabled(const UiState& ui) {
  // The local pane needs a folder, not current rows: at click time a download is checked against
  // the local disk itself, not against its listing.
  return !pane_chosen_names(ui.remote_pane).empty() && !ui.local_pane.path.empty();
}

void send_selection(UiState& ui, Instant now) {
  const FilePaneState& local = ui.local_pane;
  // The remote path is copied once, so every command of this batch uses the same base.
  const std::string remote_base = ui.remote_pane.path;
  base::debug_log_line(kLog, fmt::format("[send] local_cwd='{}' remote_base='{}' selected={}",
                                         local.path, remote_base, quoted_list(local.selection)));
  // An empty path is the drive list: there is no folder to join names to.
  if (local.path.empty()) {
    ui.transfer_status = "보낼 폴더로 들어간 뒤 파일을 선택하세요(드라이브 목록에선 불가).";
    return;
  }
  // This is the same rule as send_enabled, rechecked here because the conflict check below reads
  // the remote rows.
  if (!pane_rows_current(ui.remote_pane)) return;
  const std::vector<std::string> chosen = pane_chosen_names(local);
  std::vector<FileCmd> cmds;
  std::uint64_t files = 0;
  std::vector<std::string> left_out;
  const std::string folder = folder_key(local.path);
  for (const std::string& name : chosen) {
    const std::string path = pane_join_path(ui, false, name);
    const std::filesystem::path p(path);
    // A direct child of the folder shown: a name holding "/", "." or ".." is none. A "\" is
    // an ordinary character of a name here; what the remote side makes of it is decided below.
    const bool ok = !name.empty() && name != "." && name != ".." &&
                    name.find('/') == std::string::npos && p.is_absolute() &&
                    folder_key(p.parent_path().native()) == folder;
    // The error_code overload means a vanished entry gives neither a folder nor a file, and it is
    // skipped without an exception.
    std::error_code ec;
    const auto status = std::filesystem::status(p, ec);
    const bool is_dir = !ec && std::filesystem::is_directory(status);
    const bool is_file = !ec && std::filesystem::is_regular_file(status);
    base::debug_log_line(kLog, fmt::format("[send]   item name='{}' -> path='{}' is_dir={} "
                                           "is_file={} ok={}",
                                           name, path, is_dir, is_file, ok));
    if (!ok) continue;
    if (is_dir) {
      // The remote side would split the folder's name into other folders.
      if (!file_client::is_safe_entry_name(name)) {
        left_out.push_back(name);
        continue;
      }
      // The NewFolder command goes ahead of the walk, so the remote folder exists before any
      // upload into it. The walk adds each sub-folder and counts its files into `files`.
      const std::string target = file_client::join_remote_path(remote_base, name);
      cmds.push_back(FileCmd{FileCmd::NewFolder{target}});
      file_client::collect_upload_cmds(path, target, cmds, files, &left_out);
    } else if (is_file) {
      // A file with such a name is refused by name when its upload comes up; the batch goes on.
      cmds.push_back(FileCmd{FileCmd::QueueUpload{{path, remote_base}}});
      ++files;
    }
  }
  // Folders left out are named, on the status line and in a notice that outlasts the statuses
  // of the uploads that follow.
  if (!left_out.empty()) {
    show_toast_long(ui, file_client::left_out_folders_notice(left_out), now);
  }
  // An empty folder still yields a NewFolder command, so it is sent and reports 0 files rather
  // than "nothing to send".
  if (files == 0 && cmds.empty()) {
    ui.transfer_status = left_out.empty() ? std::string("보낼 파일이 없습니다.")
                                          : file_client::left_out_folders_status(left_out);
    return;
  }
  std::vector<std::string> conflicts;
  // Every chosen name is checked, including folders, and a remote folder counts as a conflict for
  // a local file of the same name.
  for (const std::string& name : chosen) {
    if (listed(ui.remote_pane, name)) conflicts.push_back(name);
  }
  if (conflicts.empty()) {
    auto& out = ui.remote_pane.cmds;
    out.insert(out.end(), cmds.begin(), cmds.end());
    ui.transfer_status = left_out.empty() ? fmt::format("전송 시작: {}개 파일", files)
                                          : file_client::left_out_folders_status(left_out);
    return;
  }
  // While the question is open, the previous status stays unless folders were left out.
  if (!left_out.empty()) ui.transfer_status = file_client::left_out_folders_status(left_out);
  // The whole batch, folder creation included, is held. Nothing is queued until the overwrite
  // question is answered, and a cancel drops all of it.
  ui.pending_overwrite = PendingOverwrite{std::move(conflicts), std::move(cmds)};
}

void receive_selection(UiState& ui) {
  // Only rows of the folder the remote pane shows: a name selected on another folder's rows,
  // or no longer listed, would be joined to a folder it does not stand in.
  const std::vector<std::string> chosen = pane_chosen_names(ui.remote_pane);
  if (chosen.empty()) return;
  std::uint64_t count = 0;
  bool folder_skipped = false;
  std::vector<FileCmd> cmds;
  std::vector<std::string> conflicts;
  for (const std::string& name : chosen) {
    const protocol::ListingEntry* row = listed(ui.remote_pane, name);
    // Folders are not downloaded, but they change the status text.
    if (row->is_dir) {
      folder_skipped = true;
      continue;
    }
    // The name becomes a local file name: one that would leave the local folder is skipped.
    if (!file_client::is_safe_entry_name(name)) continue;
    // Example: "/home/me/받기" and "b.bin" give "/home/me/받기/b.bin".
    const std::string target = file_client::join_remote_path(ui.local_pane.path, name);
    // A local entry of that name (a link counts) is replaced only once the operator agreed,
    // as a send asks before it replaces a remote file.
    std::error_code ec;
    // symlink_status makes a dangling link count as existing. An error counts as no entry.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
      conflicts.push_back(name);
    }
    // Conflicting files stay in the batch, so the overwrite answer decides the whole batch at
    // once.
    cmds.push_back(FileCmd{FileCmd::Download{pane_join_path(ui, true, name), target}});
    ++count;
  }
  // The status is set even when the batch is held back for the question.
  ui.transfer_status = folder_skipped
                           ? fmt::format("받기: 파일 {}개(폴더 받기는 아직 미지원)", count)
                           : fmt::format("받기: {}개", count);
  if (!conflicts.empty()) {
    ui.pending_overwrite = PendingOverwrite{std::move(conflicts), std::move(cmds)};
    return;
  }
  auto& out = ui.remote_pane.cmds;
  out.insert(out.end(), cmds.begin(), cmds.end());
}

// Only the first ": " is removed, then everything up to the last separator, then the surrounding
// spaces. Example: "다운로드: /srv/r: 2.log " becomes "r: 2.log".
std::string progress_file_name(std::string_view label) {
  if (const auto colon = label.find(": "); colon != std::string_view::npos) {
    label.remove_prefix(colon + 2);
  }
  if (const auto sep = label.find_last_of("\\/"); sep != std::string_view::npos) {
    label.remove_prefix(sep + 1);
  }
  return std::string(base::trim_white_space(label));
}

std::string progress_queue_text(std::uint64_t done, std::uint64_t total) {
  if (total < 2) return "전송 중";
  // done + 1 is the file under way, capped at total. Example: done 5, total 3 shows 3/3. With
  // fewer than two files no counter is shown.
  return fmt::format("전송 중 {}/{}", std::min(total, done + 1), total);
}

long progress_percent(float fraction) {
  if (!std::isfinite(fraction)) return 0;
  // The clamp to ±1e6 keeps the product within the range of long, and lround rounds halves away
  // from zero, so 0.625 gives 63.
  return std::lround(std::clamp(static_cast<double>(fraction), -1e6, 1e6) * 100.0);
}

float progress_fill(float fraction) {
  // NaN fails every comparison, so clamp would not catch it. Infinities clamp to 0 or 1.
  if (std::isnan(fraction)) return 0;
  return std::clamp(fraction, 0.0f, 1.0f);
}

void cancel_all_transfers(UiState& ui) {
  ui.remote_pane.cmds.push_back(FileCmd{FileCmd::CancelAll{}});
  ui.transfer_progress.reset();
}

void place_file_window(UiState& ui, ImVec2 screen) {
  // Only the first call places the window. Example: a 1180×720 window on a 1600×1000 screen goes
  // to (210, 140). A window larger than the screen goes to (0, 0).
  if (ui.fm_window_pos) return;
  const auto [w, h] = ui.fm_window_size;
  ui.fm_window_pos =
      std::pair(std::max(screen.x / 2 - w / 2, 0.0f), std::max(screen.y / 2 - h / 2, 0.0f));
}

void apply_file_window_resize(UiState& ui, const FileWindowMoves& m, ImVec2 screen) {
  if (m.width_dx == 0 && m.height_dx == 0 && m.left_dx == 0) return;
  place_file_window(ui, screen);
  auto& [x, y] = *ui.fm_window_pos;
  auto& [w, h] = ui.fm_window_size;
  const float nw = std::max(w + m.width_dx, kFmMinWidth);
  const float nh = std::max(h + m.height_dx, kFmMinHeight);
  // At the minimum the left edge stops where the right edge keeps its place.
  if (m.left_dx != 0 && w + m.width_dx < kFmMinWidth) {
    x += w - kFmMinWidth;
  } else {
    x += m.left_dx;
  }
  // At least 120 px of the window stay on screen at the right and 60 px at the bottom.
  x = std::clamp(x, 0.0f, std::max(screen.x - 120, 0.0f));
  y = std::clamp(y, 0.0f, std::max(screen.y - 60, 0.0f));
  // The cap is applied after the minimum, so on a screen narrower than the minimum the window
  // matches the screen.
  w = std::min(nw, screen.x);
  h = std::min(nh, screen.y);
}

void apply_file_window_drag(UiState& ui, ImVec2 drag, ImVec2 screen) {
  if (drag.x == 0 && drag.y == 0) return;
  place_file_window(ui, screen);
  auto& [x, y] = *ui.fm_window_pos;
  const float w = ui.fm_window_size.first;
  // lo lets the window leave on the left until only 120 px remain. max keeps hi from falling below
  // lo. Example: width 860 gives lo = −740.
  const float lo = 120 - w, hi = std::max(screen.x - 120, lo);
  x = std::clamp(x + drag.x, lo, hi);
  y = std::clamp(y + drag.y, 0.0f, std::max(screen.y - 60, 0.0f));
}

void close_file_window(UiState& ui) {
  if (ui.transfer_progress) {
    // The window stays open, and the confirmation dialog decides whether to close it.
    ui.fm_close_confirm = true;
  } else {
    ui.fm_open = false;
  }
}

bool big_transfer_button(Rect r, std::string_view label, bool points_right, bool enabled) {
  const ImVec2 min(r.min_x, r.min_y), max(r.max_x, r.max_y);
  ImGui::SetCursorScreenPos(min);
  // An id built from the label keeps the two buttons apart.
  const std::string id = fmt::format("bigsend{}", label);
  const bool clicked = ImGui::InvisibleButton(
      id.c_str(), ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
  ui_map_item(label);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, !enabled ? DISABLED_FILL : hovered ? ACCENT_PRESSED : ACCENT, 10.0f);
  const ImU32 ink = enabled ? TEXT : TEXT_DIM;
  // The arrow's shaft is 16 px wide, 17 px below the top, and its head strokes run 5 px back from
  // the tip.
  const float cx = (min.x + max.x) / 2, ay = min.y + 17;
  dl->AddLine(ImVec2(cx - 8, ay), ImVec2(cx + 8, ay), ink, 2.2f);
  const float tip = points_right ? cx + 8 : cx - 8;
  const float back = points_right ? -5.0f : 5.0f;
  dl->AddLine(ImVec2(tip, ay), ImVec2(tip + back, ay - 5), ink, 2.2f);
  dl->AddLine(ImVec2(tip, ay), ImVec2(tip + back, ay + 5), ink, 2.2f);
  const ImVec2 ts = text_size(label, 11.5f);
  paint_text(dl, ImVec2(cx - ts.x / 2, max.y - 11 - ts.y / 2), label, 11.5f, ink);
  // A click on a disabled button is swallowed.
  return clicked && enabled;
}

void draw_file_transfer_window(ImVec2 size, UiState& ui, Rect region, FileWindowMoves& moves) {
  const float l = region.min_x, t = region.min_y, r = region.max_x, b = region.max_y;
  (void)size;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // This is balanced by the PopStyleVar at the end.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

  // 1. Resize handles.
  const ImVec2 se =
      resize_handle(ImVec2(r - 14, b - 14), ImVec2(r, b), "rz_se", ImGuiMouseCursor_ResizeNWSE);
  const ImVec2 sw =
      resize_handle(ImVec2(l, b - 14), ImVec2(l + 14, b), "rz_sw", ImGuiMouseCursor_ResizeNESW);
  const ImVec2 e = resize_handle(ImVec2(r - 6, t + kTitle), ImVec2(r, b - 14), "rz_e",
                                 ImGuiMouseCursor_ResizeEW);
  const ImVec2 w = resize_handle(ImVec2(l, t + kTitle), ImVec2(l + 6, b - 14), "rz_w",
                                 ImGuiMouseCursor_ResizeEW);
  const ImVec2 s =
      resize_handle(ImVec2(l + 14, b - 6), ImVec2(r - 14, b), "rz_s", ImGuiMouseCursor_ResizeNS);
  // Moving the west or south-west handle right by 30 gives left_dx 30 and width_dx −30, because
  // the left edge's movement is taken out of the width.
  moves.left_dx = w.x + sw.x;
  moves.width_dx = e.x + se.x - moves.left_dx;
  moves.height_dx = sw.y + se.y + s.y;

  // 2. Title drag, 3. body, 4. title strip.
  moves.drag = resize_handle(ImVec2(l, t), ImVec2(r - 60, t + kTitle), "fm_titledrag",
                             ImGuiMouseCursor_Arrow);
  dl->AddRectFilled(ImVec2(l, t + kTitle), ImVec2(r, b), PANEL_BG, 12.0f,
                    ImDrawFlags_RoundCornersBottom);
  dl->AddLine(ImVec2(l + 1, t + kTitle - 0.5f), ImVec2(r - 1, t + kTitle - 0.5f), BORDER, 1.0f);
  paint_folder_glyph(dl, l + 22, t + kTitle / 2);
  const std::string title = ui.local_pc_name.empty()
                                ? std::string("파일 전송")
                                : fmt::format("파일 전송  —  {}", ui.local_pc_name);
  paint_text_vcentred(dl, l + 40, t + kTitle / 2, title, 14.5f, TEXT);

  // 5. Close button.
  const ImVec2 cc(r - 30, t + kTitle / 2);
  ImGui::SetCursorScreenPos(ImVec2(cc.x - 15, cc.y - 15));
  if (ImGui::InvisibleButton("fm_close", ImVec2(30, 30))) moves.open = false;
  ui_map_item("닫기");
  if (ImGui::IsItemHovered()) {
    dl->AddRectFilled(ImVec2(cc.x - 15, cc.y - 15), ImVec2(cc.x + 15, cc.y + 15), FIELD, 7.0f);
    paint_cross(dl, cc, RED);
  } else {
    paint_cross(dl, cc, TEXT_MUTED);
  }

  // 6. Panes and 7. the centre column.
  const float top = t + kTitle + 6, bottom = std::max(b - 68, top + 1);
  // The 28 px of outer margins and the 78 px centre column are subtracted, then halved. Example:
  // width 1180 gives panes of 537 px.
  const float pane_w = std::max((r - l - 28 - 78) / 2, 1.0f);
  const Rect left{l + 14, top, l + 14 + pane_w, bottom};
  const Rect right{r - 14 - pane_w, top, r - 14, bottom};
  draw_file_pane(ui, left, false);
  draw_file_pane(ui, right, true);
  const float col_cx = (left.max_x + right.min_x) / 2;
  // The two buttons plus their 14 px gap are 110 px tall, so subtracting 55 centres them in the
  // span from 105 px below the pane top to the pane bottom.
  const float send_top = (top + 105 + bottom) / 2 - 55;
  const Rect send_r{col_cx - 28, send_top, col_cx + 28, send_top + 48};
  const Rect recv_r{col_cx - 28, send_top + 62, col_cx + 28, send_top + 62 + 48};
  if (big_transfer_button(send_r, "보내기", true, send_enabled(ui))) {
    // The steady clock times the notice for folders left out.
    send_selection(ui, runtime().clock->steady_now());
  }
  if (big_transfer_button(recv_r, "받기", false, receive_enabled(ui))) receive_selection(ui);

  // 8. Bottom bar.
  draw_bottom_bar(ui, l, r, b);
  ImGui::PopStyleVar();
}

void draw_file_manager_layer(UiState& ui) {
  if (!ui.fm_open) return;
  // While a text field takes input, the rest of the program sees a focused widget.
  ui.widget_focused = ImGui::GetIO().WantTextInput;
  draw_backdrop(ui, backdrop("fm_modal_scrim"));
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // This runs before fm_window_pos is dereferenced, which is empty on the first opening.
  place_file_window(ui, screen);
  const auto [x, y] = *ui.fm_window_pos;
  const auto [w, h] = ui.fm_window_size;
  FileWindowMoves moves;
  Rect rect{x, y, x + w, y + h};
  // Right above its own backdrop; a later modal layer (the settings) lies above both.
  if (begin_area("파일 전송", ImVec2(x, y), LayerOrder::Foreground, true, ImVec2(0, 0),
                 ImVec2(w, h))) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), SURFACE, kWindowRounding);
    // Everything of the window is drawn over that opaque fill: what lies below it (the dimmed
    // picture) does not show through, except at the rounded corners.
    cover_opaque(ui, rect, kWindowRounding);
    const UiMapPlace place("파일 전송");
    draw_file_transfer_window(ImVec2(w, h), ui, rect, moves);
    dl->AddRect(ImVec2(x, y), ImVec2(x + w, y + h), BORDER, kWindowRounding, 0, 1.0f);
  }
  end_area();
  // The rectangle is recorded even when the area was not drawn.
  ui.ui_rects.push_back(rect);
  // These are applied after the area ends, so the new place and size show on the next pass.
  apply_file_window_resize(ui, moves, screen);
  apply_file_window_drag(ui, moves.drag, screen);
  if (!moves.open) close_file_window(ui);
  // A window closed on this pass draws no dialogs.
  if (ui.fm_open) draw_file_dialogs(ui);
}

}  // namespace quonvel::viewer::screens
