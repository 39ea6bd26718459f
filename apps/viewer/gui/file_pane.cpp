/*
 * Draws one side of a two-pane file manager in ImGui: a drive column, a title, a navigation row
 * with an editable path, a toolbar, and a clipped list of rows. Clicks and keys become changes to
 * the pane's state in UiState (selection, clip, path text), or go out through navigate_pane,
 * queue_pane_op and open_pane_dialog. draw_file_pane lays these parts out from top to bottom in
 * each pass. Clicks are collected while a part is drawn and acted on after it, so a state change
 * does not alter rows the same loop is still reading. handle_keys runs last, and only when no
 * ImGui item or text field holds the keyboard. The path helpers at the end accept both "/" and "\"
 * as separators, and Windows drive roots.
 */
#include "viewer/gui/file_pane.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include "file_client/upload_walk.h"
#include "viewer/gui/listing_texts.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"

namespace quonvel::viewer::gui {

namespace {

// The accent at 30 % (a selected drive card) and at 35 % (a selected row).
constexpr ImU32 kCardSelected = rgba(0, 130, 230, 77);
constexpr ImU32 kRowSelected = rgba(0, 130, 230, 89);
// A list row and the distance from one row's top to the next (3 points apart).
constexpr float kRowHeight = 32;
// The step matches the 3-point ItemSpacing that draw_list pushes. This keeps the clipper's row
// height and scroll_row_into_view in line with where ImGui actually places each row.
constexpr float kRowStep = kRowHeight + 3;
constexpr ImU32 kDriveBody = rgba(74, 144, 217);
constexpr ImU32 kDriveFace = rgba(201, 221, 242);
// The drive column sits on the pane's outer side: at the left for this PC, at the right for the
// remote PC.
constexpr float kDriveColumn = 92;
constexpr std::string_view kAwaitedCount = "불러오는 중…";
constexpr std::string_view kAwaitedLine = "폴더 목록을 기다리는 중… (아래는 이전 폴더)";

// These names also fill the path field while the drive list is shown. Typing one back in and
// pressing Enter returns to the drives.
const char* pane_name(bool is_remote) { return is_remote ? "고객 PC" : "내 PC"; }

// Only A–Z are folded; bytes of multi-byte UTF-8 characters pass through unchanged. It is used to
// compare drive letters without regard to case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Keys by their ImGui names (the platform layer maps them to its own codes).
bool key_pressed(ImGuiKey key, bool repeat) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

// Both separators count everywhere, since a remote path may use either.
bool is_sep(char c) { return c == '\\' || c == '/'; }

// Counts each byte that is not a continuation byte (10xxxxxx), so "가나" (6 bytes) gives 2.
std::size_t utf8_chars(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A string of only whitespace gives an empty result.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// The text's right edge lands on `right`, and it is centred vertically on `cy`.
void paint_text_right(ImDrawList* dl, float right, float cy, std::string_view text, float size,
                      ImU32 colour) {
  ImVec2 ts = text_size(text, size);
  paint_text(dl, ImVec2(right - ts.x, cy - ts.y / 2), text, size, colour);
}

void paint_text_hcentre(ImDrawList* dl, float cx, float cy, std::string_view text, float size,
                        ImU32 colour) {
  ImVec2 ts = text_size(text, size);
  paint_text(dl, ImVec2(cx - ts.x / 2, cy - ts.y / 2), text, size, colour);
}

// ---- Drive column ---------------------------------------------------------------------------

void draw_drive_column(UiState& ui, bool is_remote, ImVec2 min, ImVec2 max) {
  FilePaneState& pane = pane_of(ui, is_remote);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 card_min(min.x + 4, min.y + 2), card_max(max.x - 4, max.y - 2);
  dl->AddRectFilled(card_min, card_max, CARD, 8.0f);
  dl->AddRect(card_min, card_max, BORDER, 8.0f, 0, 1.0f);
  const float cx = (card_min.x + card_max.x) / 2;
  paint_text_hcentre(dl, cx, card_min.y + 18, "드라이브", 13.0f, TEXT_MUTED);

  std::vector<std::string> labels;
  for (std::size_t i = 0; i < pane.drives.size(); ++i) {
    if (is_remote) {
      // On the remote side only the "/" drive gets a label; the others show just their card name.
      labels.push_back(pane.drives[i] == "/" ? "컴퓨터" : "");
    } else {
      // Local labels are matched to drives by index. A drive past the end of drive_labels gets no
      // label.
      labels.push_back(i < pane.drive_labels.size() ? pane.drive_labels[i] : "");
    }
  }
  const bool any_label =
      std::any_of(labels.begin(), labels.end(), [](const auto& l) { return !l.empty(); });
  // Every card is made taller once any one of them has a label, so the cards stay the same height.
  const float card_h = any_label ? 72 : 60;
  const float card_w = std::max(card_max.x - card_min.x - 20, 10.0f);
  const float text_w = std::max(card_w - 8, 20.0f);
  std::optional<std::string> clicked;
  float y = card_min.y + 34;
  // Cards start 34 points below the card's top, after the heading, and follow at card_h + 8
  // intervals.
  for (std::size_t i = 0; i < pane.drives.size(); ++i, y += card_h + 8) {
    const std::string& drive = pane.drives[i];
    const ImVec2 a(cx - card_w / 2, y), b(cx + card_w / 2, y + card_h);
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(fmt::format("drivecard{}{}", is_remote ? 1 : 0, i).c_str());
    const bool pressed = ImGui::InvisibleButton("card", ImVec2(card_w, card_h));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ui_map_item(drive_card_name(drive));
    if (drive_card_selected(pane.drives, i, pane.path)) {
      dl->AddRectFilled(a, b, kCardSelected, 8.0f);
      dl->AddRect(a, b, ACCENT, 8.0f, 0, 1.0f);
    } else {
      dl->AddRectFilled(a, b, hovered ? FIELD : CARD, 8.0f);
    }
    paint_drive_glyph(dl, cx, y + 19);
    const std::string name = drive_card_name(drive);
    std::string tip = drive;
    if (!labels[i].empty()) {
      auto label = shorten_label(labels[i], text_w);
      paint_text_hcentre(dl, cx, b.y - 22, label.text, 11.5f, TEXT);
      paint_text_hcentre(dl, cx, b.y - 9, fmt::format("({})", shorten_label(name, text_w).text),
                         11.0f, TEXT_MUTED);
      // The tooltip shows the full label with the drive's name only when the label was shortened;
      // otherwise it shows the raw drive string.
      if (label.shortened) tip = fmt::format("{} ({})", labels[i], name);
    } else {
      auto shown = shorten_label(name, text_w);
      paint_text_hcentre(dl, cx, b.y - 14, shown.text, 12.5f, TEXT);
    }
    if (hovered) show_tooltip(tip);
    if (pressed) clicked = drive;
  }
  // The click is copied and acted on after the loop, so the loop's reference into pane.drives
  // stays valid whatever navigate_pane changes.
  if (clicked) navigate_pane(ui, is_remote, *clicked);
}

// ---- Title and navigation rows --------------------------------------------------------------

void draw_pane_title(bool is_remote, ImVec2 pos, float height) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x = pos.x + 8, cy = pos.y + height / 2;
  dl->AddCircleFilled(ImVec2(x + 5, cy), 4.0f, is_remote ? GREEN : TEXT_MUTED);
  ImVec2 ts = text_size(pane_name(is_remote), 14.0f);
  paint_text(dl, ImVec2(x + 16, cy - ts.y / 2), pane_name(is_remote), 14.0f, TEXT);
}

bool text_or_icon_button(UiState& ui, int icon, const char* id, const char* text, const char* tip,
                         bool enabled) {
  // With icons loaded the button is an icon; otherwise it is a text button 27 points high, the
  // same as an icon button.
  if (ui.fm_icons) return icon_button(id, (*ui.fm_icons)[icon], tip, enabled);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(id);
  bool clicked = ImGui::Button(text, ImVec2(0, 27));
  ui_map_item(tip);
  ImGui::PopID();
  if (enabled && ImGui::IsItemHovered()) show_tooltip(tip);
  ImGui::EndDisabled();
  return clicked;
}

float text_button_width(const char* text) {
  return ImGui::CalcTextSize(text).x + ImGui::GetStyle().FramePadding.x * 2;
}

void draw_pane_nav_bar(UiState& ui, bool is_remote, ImVec2 pos, float width) {
  FilePaneState& pane = pane_of(ui, is_remote);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  ImGui::SetCursorScreenPos(pos);
  const bool up = text_or_icon_button(ui, 0, "fm_up", "↑", "상위 폴더", true);
  ImGui::SameLine();
  // Room is kept at the row's right for the refresh button: 27 points for an icon, or the measured
  // width of its text.
  const float refresh_w = ui.fm_icons ? 27 : text_button_width("⟳");
  const float field_x = ImGui::GetCursorScreenPos().x;
  // The path field fills what is left, minus an 8-point gap, and is never narrower than 60 points.
  const float field_w = std::max(pos.x + width - refresh_w - 8 - field_x, 60.0f);

  // The path field: a frame around a frameless one-line edit.
  const ImGuiID field_id = ImGui::GetID("##fm_path");
  // This is the id the InputText below gets in the same ID scope. Reading it before the field is
  // drawn shows whether the user was already editing.
  const bool had_focus = ImGui::GetActiveID() == field_id;
  // While the field is not being edited, it mirrors pane.path, or the pane's name while the drive
  // list is shown. While it is being edited, the typed text is kept.
  if (!had_focus) {
    const std::string shown = pane.path.empty() ? pane_name(is_remote) : pane.path;
    if (pane.path_edit != shown) pane.path_edit = shown;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = runtime().fonts.font(12.5f);
  // Five points of padding above and below the text, matching the cursor offset used for the edit
  // below.
  const float frame_h = FontSet::point_size(font) + 10;
  const ImVec2 frame_min(field_x, pos.y + (27 - frame_h) / 2);
  const ImVec2 frame_max(field_x + field_w, frame_min.y + frame_h);
  // The edit is drawn into channel 1 and the frame into channel 0 afterwards. The frame can then
  // depend on whether the field is focused, which is known only after the edit item, and still sit
  // under its text.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::PushFont(font);
  // The edit's own frame colours are cleared, so only paint_field_frame's frame shows.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, TEXT_DIM);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::SetCursorScreenPos(ImVec2(frame_min.x + 8, frame_min.y + 5));
  ImGui::SetNextItemWidth(std::max(field_w - 16, 60.0f));
  ImGui::InputTextWithHint("##fm_path", "경로 입력 후 Enter", &pane.path_edit);
  ui_map_item("경로");
  const bool focused = ImGui::IsItemActive();
  // The edit loses the keyboard on Enter, on a click elsewhere or on Escape. Checking for an Enter
  // press in the same pass acts only on the first of these.
  const bool left_with_enter =
      ImGui::IsItemDeactivated() &&
      (key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  dl->ChannelsSetCurrent(0);
  paint_field_frame(dl, frame_min, frame_max, focused);
  dl->ChannelsMerge();

  ImGui::SetCursorScreenPos(ImVec2(frame_max.x + 8, pos.y));
  const bool refresh = text_or_icon_button(ui, 1, "fm_refresh", "⟳", "새로고침", true);
  ImGui::PopStyleVar();

  // Up does nothing while the drive list is shown. From a folder whose parent is a drive root, it
  // shows the drive list.
  if (up && !pane.path.empty()) {
    auto target = pane_up_target(pane.path);
    if (target) {
      navigate_pane(ui, is_remote, *target);
    } else {
      show_pane_drives(ui, is_remote);
    }
  }
  if (left_with_enter) {
    std::string text = trim(pane.path_edit);
    // A blank entry or either pane's name returns to the drive list instead of being treated as a
    // path.
    if (text.empty() || text == "내 PC" || text == "고객 PC") {
      show_pane_drives(ui, is_remote);
    } else {
      navigate_pane(ui, is_remote, text);
    }
  }
  // Refresh asks for the current folder again, or the drive list when no folder is open.
  if (refresh) {
    if (pane.path.empty()) {
      show_pane_drives(ui, is_remote);
    } else {
      navigate_pane(ui, is_remote, pane.path);
    }
  }
}

// ---- Toolbar --------------------------------------------------------------------------------

struct ToolbarClicks {
  // The kind of the favourite folder chosen in this pass, if any.
  std::optional<std::uint8_t> favourite;
  bool new_folder = false, cut = false, copy = false, paste = false, rename = false, remove = false;
};

// ImGui closes a popup on a click outside it but not on Escape.
void close_popup_on_escape() {
  if (key_pressed(ImGuiKey_Escape, false)) ImGui::CloseCurrentPopup();
}

// With close_on_choice false, a choice leaves the popup open. If several entries fire in one pass,
// the last one wins.
std::optional<std::uint8_t> favourite_entries(bool close_on_choice) {
  std::optional<std::uint8_t> chosen;
  for (const auto& f : kFavouriteFolders) {
    ImGuiSelectableFlags flags = close_on_choice ? 0 : ImGuiSelectableFlags_DontClosePopups;
    if (ImGui::Selectable(f.label, false, flags)) chosen = f.kind;
    ui_map_item(f.label);
  }
  return chosen;
}

// `chosen`: the selected names the operations may act on (pane_chosen_names).
ToolbarClicks draw_toolbar(UiState& ui, bool is_remote, ImVec2 pos, float width,
                           const std::vector<std::string>& chosen) {
  const FilePaneState& pane = pane_of(ui, is_remote);
  ToolbarClicks out;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  constexpr float kRow = 30;
  // While a folder's rows are awaited the count is not theirs: the pane says it waits.
  const std::string count =
      pane_awaiting(pane) ? std::string(kAwaitedCount)
      : pane.selection.empty()
          ? fmt::format("{}개 항목", pane.listing.size())
          : fmt::format("{}개 항목 · {}개 선택됨", pane.listing.size(), pane.selection.size());
  // The count's width is estimated at 8 points per character plus 16, capped at 160, and that much
  // is kept clear of the buttons. For example, "12개 항목" is 6 characters, so 6 × 8 + 16 = 64.
  const float count_w = std::min(static_cast<float>(utf8_chars(count)) * 8 + 16, 160.0f);
  paint_text_right(dl, pos.x + width - 4, pos.y + kRow / 2, count, 11.5f,
                   pane.selection.empty() || pane_awaiting(pane) ? TEXT_MUTED : TEXT);
  // No control, but tools driving the program read how much is chosen through the map.
  ui_map_record(count, pos.x + width - 4 - text_width(count, 11.5f), pos.y, pos.x + width - 4,
                pos.y + kRow);

  // Cut, copy and rename act on exactly one chosen name.
  const bool one = chosen.size() == 1;
  // New folder and paste act on the folder shown: not while its rows are awaited.
  const bool can_mkdir = pane_rows_current(pane);
  const bool can_paste = pane.clip.has_value() && pane_rows_current(pane);
  const bool can_delete = !chosen.empty();
  const float y = pos.y + (kRow - 27) / 2;
  ImGui::SetCursorScreenPos(ImVec2(pos.x, y));
  // The buttons are clipped short of the count's reserved width, so in a narrow pane they cannot
  // draw over it.
  ImGui::PushClipRect(pos, ImVec2(pos.x + width - count_w, pos.y + kRow), true);
  if (ui.fm_icons) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    const char* popup = is_remote ? "fm_fav_menu1" : "fm_fav_menu0";
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + 27, a.y + 27);
    const bool pressed =
        ImGui::InvisibleButton(is_remote ? "fm_fav_popup1" : "fm_fav_popup0", ImVec2(27, 27));
    ui_map_item("바로가기");
    // AllowWhenBlockedByPopup keeps the highlight while the button's own popup is open and would
    // otherwise block hovering.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    const bool open = ImGui::IsPopupOpen(popup);
    if (open || hovered) {
      dl->AddRectFilled(a, b, ACCENT_SOFT, 7.0f);
    } else {
      dl->AddRectFilled(a, b, CARD, 7.0f);
      dl->AddRect(a, b, BORDER, 7.0f, 0, 1.0f);
    }
    if (const TextureInfo* t = (*ui.fm_icons)[2].get()) {
      dl->AddImage(t->id, ImVec2(a.x + 6, a.y + 6), ImVec2(b.x - 6, b.y - 6), ImVec2(0, 0),
                   ImVec2(1, 1), TEXT);
    }
    if (hovered && !open) show_tooltip("바로가기");
    // Pressing the button toggles the popup: it closes an open one and opens a closed one.
    if (pressed) {
      if (open) {
        ImGui::ClosePopupsExceptModals();
      } else {
        ImGui::OpenPopup(popup);
      }
    }
    // The popup opens 2 points under the button and is at least 120 points wide.
    ImGui::SetNextWindowPos(ImVec2(a.x, b.y + 2));
    ImGui::SetNextWindowSizeConstraints(ImVec2(120, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup(popup)) {
      runtime().layers.add_current(LayerOrder::Foreground);  // above the window that opened it
      out.favourite = favourite_entries(false);
      close_popup_on_escape();
      ImGui::EndPopup();
    }
    ImGui::SameLine();
    toolbar_separator();
    ImGui::SameLine();
    out.new_folder = icon_button("fm_mkdir", (*ui.fm_icons)[3], "새 폴더", can_mkdir);
    ImGui::SameLine();
    toolbar_separator();
    ImGui::SameLine();
    out.cut = icon_button("fm_cut", (*ui.fm_icons)[7], "잘라내기", one);
    ImGui::SameLine();
    out.copy = icon_button("fm_copy", (*ui.fm_icons)[6], "복사", one);
    ImGui::SameLine();
    out.paste = icon_button("fm_paste", (*ui.fm_icons)[8], "붙여넣기", can_paste);
    ImGui::SameLine();
    toolbar_separator();
    ImGui::SameLine();
    out.rename = icon_button("fm_rename", (*ui.fm_icons)[4], "이름 변경", one);
    ImGui::SameLine();
    out.remove = icon_button("fm_trash", (*ui.fm_icons)[5], "삭제", can_delete);
    ImGui::PopStyleVar();
  } else {
    // Each text button ends with SameLine, so the buttons chain on one row; NewLine below ends
    // that row.
    auto text_button = [](const char* text, bool enabled) {
      ImGui::BeginDisabled(!enabled);
      bool c = ImGui::Button(text, ImVec2(0, 27));
      ui_map_item(text);
      ImGui::EndDisabled();
      ImGui::SameLine();
      return c;
    };
    const char* popup = is_remote ? "fm_fav_text1" : "fm_fav_text0";
    if (ImGui::Button("바로가기", ImVec2(0, 27))) ImGui::OpenPopup(popup);
    ui_map_item("바로가기");
    if (ImGui::BeginPopup(popup)) {
      runtime().layers.add_current(LayerOrder::Foreground);  // above the window that opened it
      out.favourite = favourite_entries(true);
      close_popup_on_escape();
      ImGui::EndPopup();
    }
    ImGui::SameLine();
    toolbar_separator();
    ImGui::SameLine();
    out.new_folder = text_button("새 폴더", can_mkdir);
    toolbar_separator();
    ImGui::SameLine();
    out.cut = text_button("잘라내기", one);
    out.copy = text_button("복사", one);
    out.paste = text_button("붙여넣기", can_paste);
    toolbar_separator();
    ImGui::SameLine();
    out.rename = text_button("이름 변경", one);
    out.remove = text_button("삭제", can_delete);
    ImGui::NewLine();
  }
  ImGui::PopClipRect();
  return out;
}

void apply_toolbar(UiState& ui, bool is_remote, const ToolbarClicks& c,
                   const std::vector<std::string>& chosen) {
  FilePaneState& pane = pane_of(ui, is_remote);
  // Copy and cut take the last chosen name.
  const std::string current = chosen.empty() ? std::string() : chosen.back();
  if (c.favourite) {
    // The selection is cleared because the pane is about to move to another folder.
    queue_pane_op(ui, is_remote, PaneOp{PaneOp::KnownFolder{*c.favourite}});
    pane.selection.clear();
  }
  if (c.new_folder) open_pane_dialog(pane, 1, chosen);
  if (c.rename && !chosen.empty()) open_pane_dialog(pane, 2, chosen);
  if (c.remove && !chosen.empty()) open_pane_dialog(pane, 3, chosen);
  if ((c.copy || c.cut) && !chosen.empty()) {
    // The clip holds the chosen entry's full path and whether it was cut. A later copy or cut
    // replaces it.
    pane.clip = PaneClip{pane_join_path(ui, is_remote, current), c.cut};
  }
  if (c.paste && pane.clip) {
    // The clip is copied first, because a cut paste resets it below.
    const PaneClip slot = *pane.clip;
    // On this PC only "/" separates: a "\" belongs to the name.
    const std::string name = is_remote ? path_last_name(slot.path)
                                       : std::filesystem::path(slot.path).filename().string();
    std::string dst = pane_join_path(ui, is_remote, name);
    // A cut is moved once and the clip is dropped. A copy keeps the clip, so it can be pasted
    // again elsewhere.
    if (slot.cut) {
      queue_pane_op(ui, is_remote, PaneOp{PaneOp::Move{slot.path, dst}});
      pane.clip.reset();
    } else {
      queue_pane_op(ui, is_remote, PaneOp{PaneOp::Copy{slot.path, dst}});
    }
  }
}

// ---- List -----------------------------------------------------------------------------------

std::optional<std::size_t> index_of(const FilePaneState& pane, std::string_view name) {
  // The search is linear and returns the first entry with that name.
  for (std::size_t i = 0; i < pane.listing.size(); ++i) {
    if (pane.listing[i].name == name) return i;
  }
  return std::nullopt;
}

// The range covers both ends and is added in listing order. Both indices must lie within the
// listing.
void select_range(FilePaneState& pane, std::size_t a, std::size_t b) {
  if (a > b) std::swap(a, b);
  pane.selection.clear();
  for (std::size_t i = a; i <= b; ++i) pane.selection.push_back(pane.listing[i].name);
}

// Ctrl toggles one name. Shift selects from the anchor, the last name in the selection, to the
// clicked row. Because select_range adds rows in listing order, the anchor afterwards is the
// range's lower row. For example, with anchor 5 and a click on 2, rows 2..5 are selected and the
// next anchor is row 5.
void click_row(UiState& ui, bool is_remote, std::size_t row, bool ctrl, bool shift) {
  FilePaneState& pane = pane_of(ui, is_remote);
  const std::string& name = pane.listing[row].name;
  if (ctrl) {
    auto it = std::find(pane.selection.begin(), pane.selection.end(), name);
    if (it != pane.selection.end()) {
      pane.selection.erase(it);
    } else {
      pane.selection.push_back(name);
    }
    return;
  }
  // If the anchor is no longer in the listing, the click falls through to a single selection.
  if (shift && !pane.selection.empty()) {
    auto anchor = index_of(pane, pane.selection.back());
    if (anchor) {
      select_range(pane, *anchor, row);
      return;
    }
  }
  pane.selection = {name};
}

void handle_keys(UiState& ui, bool is_remote) {
  FilePaneState& pane = pane_of(ui, is_remote);
  // Keys act only on the active pane, and only when no widget, ImGui item or text input holds the
  // keyboard, the listing has rows, and those rows belong to the folder shown.
  if (ui.active_pane != (is_remote ? 1 : 0) || ui.widget_focused || ImGui::GetActiveID() != 0 ||
      keyboard_focus_taken() || ImGui::GetIO().WantTextInput || pane.listing.empty() ||
      !pane_rows_current(pane))
    return;
  const ImGuiIO& io = ImGui::GetIO();
  // The Super key counts as Ctrl.
  const bool ctrl = io.KeyCtrl || io.KeySuper;
  if (ctrl && key_pressed(ImGuiKey_A, false)) {
    pane.selection.clear();
    for (const auto& e : pane.listing) pane.selection.push_back(e.name);
    return;
  }
  if (key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false)) {
    // Enter opens the current entry when it is a folder; on a file it does nothing.
    auto cur = index_of(pane, selected_entry_name(ui, is_remote));
    if (cur && pane.listing[*cur].is_dir) {
      navigate_pane(ui, is_remote, pane_join_path(ui, is_remote, pane.listing[*cur].name));
    }
    return;
  }
  // Without a current entry in the listing, movement starts from row 0.
  const std::size_t n = index_of(pane, selected_entry_name(ui, is_remote)).value_or(0);
  const std::size_t last = pane.listing.size() - 1;
  std::optional<std::size_t> target;
  if (key_pressed(ImGuiKey_Home, true)) {
    target = 0;
  } else if (key_pressed(ImGuiKey_End, true)) {
    target = last;
  } else if (key_pressed(ImGuiKey_PageDown, true)) {
    // Page keys move 10 rows and stop at the ends. For example, with n = 3 and 12 rows, PageDown
    // gives min(13, 11) = 11.
    target = std::min(n + 10, last);
  } else if (key_pressed(ImGuiKey_PageUp, true)) {
    // The test for n < 10 comes before the subtraction, so the unsigned index cannot wrap.
    target = n < 10 ? 0 : n - 10;
  } else if (key_pressed(ImGuiKey_DownArrow, true)) {
    target = std::min(n + 1, last);
  } else if (key_pressed(ImGuiKey_UpArrow, true)) {
    target = n == 0 ? 0 : n - 1;
  }
  if (!target) return;
  // With Shift, the anchor is the selection's first name, or the target itself when nothing is
  // selected.
  if (io.KeyShift) {
    const std::string anchor =
        pane.selection.empty() ? pane.listing[*target].name : pane.selection.front();
    if (auto a = index_of(pane, anchor)) {
      // From the anchor to the target: the anchor stays first for the next Shift key and the
      // target, last, is the current entry.
      pane.selection.clear();
      const std::ptrdiff_t step = *a <= *target ? 1 : -1;
      // The walk runs from the anchor toward the target and includes both. For example, anchor 4
      // and target 1 give 4, 3, 2, 1, so the anchor stays first.
      for (auto i = static_cast<std::ptrdiff_t>(*a);; i += step) {
        pane.selection.push_back(pane.listing[static_cast<std::size_t>(i)].name);
        if (static_cast<std::size_t>(i) == *target) break;
      }
    } else {
      pane.selection = {pane.listing[*target].name};
    }
  } else {
    pane.selection = {pane.listing[*target].name};
  }
  // The scroll is requested for this side. draw_list carries it out in its next pass, since keys
  // are read after the list is drawn.
  ui.pane_scroll_request = is_remote ? 1 : 0;
}

// Each side's row texts, kept from pass to pass (they follow whatever listing is drawn).
ListingTexts& listing_texts(bool is_remote) {
  // There is one cache per side, held for the life of the process: 0 for this PC, 1 for the remote
  // one.
  static ListingTexts texts[2];
  return texts[is_remote ? 1 : 0];
}

// Scrolls the list (the current child window) so that row `index` is in view, moving as little
// as it must. The rows start at `top` in the window's content.
void scroll_row_into_view(std::size_t index, float top) {
  const float row_top = top + static_cast<float>(index) * kRowStep;
  const float row_bottom = row_top + kRowHeight;
  const float view = ImGui::GetWindowHeight();
  // The view moves only when the row lies outside it. A row above is brought to the top; a row
  // below is brought to the bottom.
  if (row_top < ImGui::GetScrollY()) {
    ImGui::SetScrollY(row_top);
  } else if (row_bottom > ImGui::GetScrollY() + view) {
    ImGui::SetScrollY(row_bottom - view);
  }
}

void draw_list(UiState& ui, bool is_remote, ImVec2 min, ImVec2 max) {
  FilePaneState& pane = pane_of(ui, is_remote);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, CARD, 6.0f);
  // The size column ends 106 points from the right edge, or further left when the widest date
  // of the interface font would reach into it.
  ListingTexts& texts = listing_texts(is_remote);
  // Dates are measured at the 11.5-point size used to draw them.
  texts.update(pane.listing, [](std::string_view date) { return text_width(date, 11.5f); });
  const float date_w = texts.widest_date();
  // Columns are placed against the rows' right edge: left of the scroll bar once the rows
  // overflow the list (a date under the bar would be cut off).
  const float list_h = std::max(max.y - min.y - 25, 1.0f);
  const float rows_h = static_cast<float>(pane.listing.size()) * kRowStep;
  const float right = rows_h > list_h ? max.x - ImGui::GetStyle().ScrollbarSize : max.x;
  // The date is right-aligned 10 points from the edge, with a 14-point gap before the size column.
  // For example, date_w 80 gives right−104 against right−106, so right−106 is used; date_w 100
  // gives right−124.
  const float size_right = std::min(right - 106, right - 10 - date_w - 14);
  // Names are clipped 78 points left of the size column's right edge, which leaves room for the
  // size text.
  const float name_end = size_right - 78;
  const float hy = min.y + 12;
  {
    ImVec2 ts = text_size("이름", 11.5f);
    paint_text(dl, ImVec2(min.x + 10, hy - ts.y / 2), "이름", 11.5f, TEXT_MUTED);
  }
  paint_text_right(dl, size_right, hy, "크기", 11.5f, TEXT_MUTED);
  paint_text_right(dl, right - 10, hy, "수정일", 11.5f, TEXT_MUTED);
  dl->AddLine(ImVec2(min.x + 6, min.y + 24.5f), ImVec2(max.x - 6, min.y + 24.5f), BORDER, 1.0f);

  // A left click anywhere over the list makes this pane active, even on empty space below the
  // rows.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(min, max, false) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
    ui.active_pane = is_remote ? 1 : 0;
  }

  // The child list starts below the 25-point header and its line.
  ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + 25));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 3));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
  const bool shown = ImGui::BeginChild(is_remote ? "fm_list_remote" : "fm_list_local",
                                       ImVec2(max.x - min.x, list_h), false);
  if (shown) {
    ImDrawList* ldl = ImGui::GetWindowDrawList();
    // Rows of a folder the pane has left are not offered as live: a line says the asked
    // folder is awaited and they are drawn dimmed.
    const bool awaiting = pane_awaiting(pane);
    if (awaiting) {
      ImGui::Dummy(ImVec2(0, 8));
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const std::string line = fmt::format("  {}", kAwaitedLine);
      paint_text(ldl, p, line, 12.5f, TEXT_MUTED);
      ui_map_record(kAwaitedLine, p.x, p.y, p.x + text_width(line, 12.5f), p.y + 16);
      ImGui::Dummy(ImVec2(1, 16));
    } else if (pane.listing.empty() && !pane.path.empty()) {
      ImGui::Dummy(ImVec2(0, 8));
      const ImVec2 p = ImGui::GetCursorScreenPos();
      paint_text(ldl, p, "  (빈 폴더)", 12.5f, TEXT_DIM);
      ImGui::Dummy(ImVec2(1, 16));
    }
    const ImU32 name_colour = awaiting ? TEXT_DIM : TEXT;
    const ImGuiIO& io = ImGui::GetIO();
    // The request is cleared, to 2, only once the selected row is found. Otherwise it waits for a
    // later pass.
    if (ui.pane_scroll_request == (is_remote ? 1 : 0)) {
      if (auto row = index_of(pane, selected_entry_name(ui, is_remote))) {
        // The cursor's y here is the rows' top, below the awaited or empty-folder line when one is
        // shown.
        scroll_row_into_view(*row, ImGui::GetCursorPosY());
        ui.pane_scroll_request = 2;
      }
    }
    std::optional<std::size_t> clicked, opened;
    const float w = ImGui::GetContentRegionAvail().x;
    // Only the rows in view are laid out and drawn; the clipper stands in for the others with
    // their height, so a folder of any size costs a pass the same.
    ImGuiListClipper clipper;
    // The clipper is given the fixed step, so it can skip rows out of view by arithmetic alone.
    clipper.Begin(static_cast<int>(pane.listing.size()), kRowStep);
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const auto i = static_cast<std::size_t>(row);
        const auto& e = pane.listing[i];
        const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + kRowHeight);
        ImGui::PushID(row);
        // The width is held to at least one point, because ImGui rejects a zero-sized invisible
        // button.
        ImGui::InvisibleButton("row", ImVec2(std::max(w, 1.0f), kRowHeight));
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        // Clicks are only recorded here; they are acted on after the clipper ends, so the listing
        // is not changed while rows are being drawn.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) clicked = i;
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) opened = i;
        // Rows the clipper lays out but that are scrolled out of sight still take clicks, but are
        // not drawn.
        if (!ImGui::IsItemVisible()) continue;
        ui_map_item(e.name);
        const bool selected =
            std::find(pane.selection.begin(), pane.selection.end(), e.name) != pane.selection.end();
        if (selected) {
          ldl->AddRectFilled(ImVec2(a.x + 6, a.y + 1), ImVec2(b.x - 6, b.y - 1), kRowSelected,
                             6.0f);
        } else if (hovered) {
          ldl->AddRectFilled(ImVec2(a.x + 6, a.y + 1), ImVec2(b.x - 6, b.y - 1), FIELD, 6.0f);
        }
        const float cy = a.y + 16;
        if (e.is_dir) {
          paint_folder_glyph(ldl, a.x + 22, cy);
        } else {
          paint_file_glyph(ldl, a.x + 22, cy, 18);
        }
        ImVec2 ts = text_size(e.name, 13.0f);
        // The name is clipped 8 points before name_end. The clip's right edge never falls left of
        // where the name starts, so the clip rectangle never inverts.
        ldl->PushClipRect(a, ImVec2(std::max(name_end - 8, a.x + 38), b.y), true);
        paint_text(ldl, ImVec2(a.x + 38, cy - ts.y / 2), e.name, 13.0f, name_colour);
        ldl->PopClipRect();
        if (e.is_dir) {
          paint_text_right(ldl, size_right, cy, "—", 11.5f, TEXT_DIM);
        } else {
          paint_text_right(ldl, size_right, cy, format_entry_size(e.size), 11.5f, TEXT_MUTED);
        }
        const std::string& date = texts.date(i);
        // An entry with no date text gets nothing in the date column.
        if (!date.empty()) paint_text_right(ldl, right - 10, cy, date, 11.5f, TEXT_MUTED);
      }
    }
    clipper.End();
    // Rows of another folder than the pane's (the new one's listing is awaited) take no clicks.
    if (!pane_rows_current(pane)) clicked = opened = std::nullopt;
    if (clicked) {
      ui.active_pane = is_remote ? 1 : 0;
      // Super counts as Ctrl here too.
      click_row(ui, is_remote, *clicked, io.KeyCtrl || io.KeySuper, io.KeyShift);
    }
    // A double click opens a folder; on a file it does nothing.
    if (opened && pane.listing[*opened].is_dir) {
      ui.active_pane = is_remote ? 1 : 0;
      navigate_pane(ui, is_remote, pane_join_path(ui, is_remote, pane.listing[*opened].name));
    }
  }
  // ImGui needs EndChild whether or not BeginChild reported the child as shown.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

}  // namespace

void draw_file_pane(UiState& ui, Rect r, bool is_remote) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushID(is_remote ? "fm_remote_pane" : "fm_local_pane");
  const UiMapPlace place(pane_name(is_remote));  // both panes have the same controls
  dl->AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), PANEL_BG, 0.0f);
  // The drive column is on the outer side. The content sits between it and the pane's other edge,
  // 10 points away from the column and 3 points from the edge.
  const float col_x0 = is_remote ? r.max_x - kDriveColumn : r.min_x;
  const float col_x1 = col_x0 + kDriveColumn;
  const float cx0 = is_remote ? r.min_x + 3 : col_x1 + 10;
  const float cx1 = is_remote ? col_x0 - 10 : r.max_x - 3;
  const float cw = std::max(cx1 - cx0, 1.0f);

  draw_drive_column(ui, is_remote, ImVec2(col_x0, r.min_y), ImVec2(col_x1, r.max_y));
  // The parts stack from the top: a 20-point title, a 27-point navigation row and a 30-point
  // toolbar, with gaps of 6, 4 and 4 points. The list takes the rest and is at least 30 points
  // high.
  float y = r.min_y + 8;
  draw_pane_title(is_remote, ImVec2(cx0, y), 20);
  y += 20 + 6;
  draw_pane_nav_bar(ui, is_remote, ImVec2(cx0, y), cw);
  y += 27 + 4;
  // The chosen names are computed once and used both to enable the toolbar and to apply it, so the
  // buttons act on the names they were enabled for.
  const std::vector<std::string> chosen = pane_chosen_names(pane_of(ui, is_remote));
  ToolbarClicks clicks = draw_toolbar(ui, is_remote, ImVec2(cx0, y), cw, chosen);
  apply_toolbar(ui, is_remote, clicks, chosen);
  y += 30 + 4;
  draw_list(ui, is_remote, ImVec2(cx0, y), ImVec2(cx1, std::max(r.max_y - 3, y + 30)));
  // Keys are read after the list is drawn, so a selection made this pass by a click and one made
  // by a key do not both feed this pass's drawing.
  handle_keys(ui, is_remote);
  ImGui::PopID();
}

// For example, "/home/user/" gives "/home", "/home" gives "/", "C:\Users" gives "C:\", and "C:\"
// gives itself. A path with no separator gives nothing.
std::optional<std::string> pane_parent(std::string_view path) {
  std::string_view p = path;
  auto is_drive_root = [](std::string_view s) {
    return s.size() == 3 && s[1] == ':' && is_sep(s[2]);
  };
  while (p.size() > 1 && is_sep(p.back()) && !is_drive_root(p)) p.remove_suffix(1);
  auto pos = p.find_last_of("\\/");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string parent(p.substr(0, pos));
  if (parent.empty()) return std::string(1, p[pos]);  // "/home" → "/"
  if (parent.back() == ':') return parent + p[pos];   // "C:\Users" → "C:\"
  return parent;
}

// Roots, whose parent is themselves, have no target. A short parent containing ':' is a drive
// root, and also gives none, which leads to the drive list. For example, "C:\Users" gives none,
// while "/home" gives "/" and "/a/b" gives "/a".
std::optional<std::string> pane_up_target(std::string_view path) {
  auto parent = pane_parent(path);
  if (!parent || *parent == path) return std::nullopt;
  if (parent->size() >= 4) return parent;
  if (parent->find(':') != std::string::npos) return std::nullopt;
  return parent;
}

// Trailing separators are dropped before the last name is taken, so "/a/b/" gives "b". A drive
// such as "C:\" gives an empty name.
std::string path_last_name(std::string_view path) {
  while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
  auto pos = path.find_last_of("\\/");
  std::string_view name = pos == std::string_view::npos ? path : path.substr(pos + 1);
  if (!name.empty() && name.back() == ':') return {};
  return std::string(name);
}

// A POSIX mount point stays as it is. A drive letter is reduced to letter plus colon, so "C:\" and
// "D" give "C:" and "D:". A string that is all separators and colons is returned unchanged.
std::string drive_card_name(std::string_view drive) {
  if (drive.starts_with("/")) return std::string(drive);
  std::string_view d = drive;
  while (!d.empty() && (is_sep(d.back()) || d.back() == ':')) d.remove_suffix(1);
  if (d.empty()) return std::string(drive);
  return std::string(d) + ":";
}

// Windows drives match by a prefix that ignores case. A POSIX mount covers a path that equals it
// or continues after a '/', so "/home" does not cover "/homework". The card is selected only when
// no longer mount also covers the path. For example, with "/" and "/mnt/usb", the path
// "/mnt/usb/x" selects only "/mnt/usb".
bool drive_card_selected(const std::vector<std::string>& drives, std::size_t index,
                         std::string_view path) {
  if (index >= drives.size() || path.empty()) return false;
  const std::string& drive = drives[index];
  if (!drive.starts_with("/")) return ascii_lower(path).starts_with(ascii_lower(drive));
  auto covers = [&](const std::string& d) {
    if (!d.starts_with("/") || !path.starts_with(d)) return false;
    return path.size() == d.size() || d.back() == '/' || path[d.size()] == '/';
  };
  if (!covers(drive)) return false;
  for (const auto& other : drives) {
    if (other.size() > drive.size() && covers(other)) return false;
  }
  return true;
}

// Width is estimated rather than measured: 6.325 points per ASCII byte and 11.5 per multi-byte
// character, counted at its lead byte. When the label is too wide, it keeps whole characters
// within max_width less 12.65 for "..". For example, with max 50, "abcdefghij" (63.25) keeps 5
// characters (31.625), because a sixth would reach 37.95, over the 37.35 room.
ShortLabel shorten_label(std::string_view label, float max_width) {
  auto width_of = [](std::string_view s) {
    float w = 0;
    for (char c : s) {
      if ((c & 0x80) == 0)
        w += 6.325f;
      else if ((c & 0xC0) == 0xC0)
        w += 11.5f;
    }
    return w;
  };
  if (width_of(label) <= max_width) return {std::string(label), false};
  const float room = max_width - 12.65f;
  float w = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < label.size();) {
    const unsigned char c = static_cast<unsigned char>(label[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const float cw = c < 0x80 ? 6.325f : 11.5f;
    if (w + cw > room) break;
    w += cw;
    i += len;
    // The end is capped at the string's size in case a lead byte claims more bytes than remain.
    end = std::min(i, label.size());
  }
  return {std::string(label.substr(0, end)) + "..", true};
}

void paint_drive_glyph(ImDrawList* dl, float cx, float cy) {
  // The glyph is a 22 × 16.28 body centred on the point, with a face inset by 2.5 points and a
  // short bar 3 points below the body.
  const float bw = 22, bh = 16.28f;
  const ImVec2 a(cx - bw / 2, cy - bh / 2), b(cx + bw / 2, cy + bh / 2);
  dl->AddRectFilled(a, b, kDriveBody, 2.5f);
  dl->AddRectFilled(ImVec2(a.x + 2.5f, a.y + 2.5f), ImVec2(b.x - 2.5f, b.y - 2.5f), kDriveFace,
                    1.5f);
  const float fy = b.y + 3;
  dl->AddRectFilled(ImVec2(cx - 4.4f, fy - 1.5f), ImVec2(cx + 4.4f, fy + 1.5f), kDriveBody, 1.0f);
}

}  // namespace quonvel::viewer::gui
