// The settings window's content: title bar, tab column and the four tab bodies.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/widgets.h"
#include "viewer/screens/settings.h"
#include "viewer/screens/text_block.h"

namespace quonvel::viewer::screens {

using namespace gui;

namespace {

// The tab column's width: the card and the tab body start to its right, the body 18 points further
// in.
constexpr float kTabColumn = 148;

void space(float h) { ImGui::Dummy(ImVec2(0, h)); }
void description(std::string_view text) { wrapped_text(text, 11.5f, TEXT_MUTED); }

// A label with a switch at the row's right end; returns whether the switch was flipped.
bool toggle_row(const char* id, std::string_view label, bool& flag, ImU32 label_colour = TEXT) {
  // The label is centred vertically in a 24-point row, and the switch starts 44 points before the
  // row's right end. ui_map_item records the switch under the label's text.
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 ts = text_size(label, 12.5f);
  paint_text(ImGui::GetWindowDrawList(), ImVec2(pos.x, pos.y + (24 - ts.y) / 2), label, 12.5f,
             label_colour);
  ImGui::SetCursorScreenPos(ImVec2(pos.x + width - 44, pos.y));
  const bool changed = check_box(id, flag).changed;
  ui_map_item(label);
  return changed;
}

// The inactive widget colour of the theme.
constexpr ImU32 kSliderRail = rgba(60, 60, 60);

// A framed row: a slider without text and a value box at its right end.
template <typename Slide>
void slider_frame(const std::string& value, Slide&& slide) {
  // The frame is 11 + 24 + 11 = 46 points high. With the 396-point content width, row_w is 372,
  // the slider 294 and the value box 70, which leaves 8 points between them.
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float row_h = 24;
  const ImVec2 max(min.x + width, min.y + 11 + row_h + 11);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Colours through the style, so that a disabled group is greyed like the toolkit's widgets.
  auto c = [](ImU32 colour) { return ImGui::GetColorU32(colour); };
  dl->AddRectFilled(min, max, c(FIELD), 9.0f);
  dl->AddRect(min, max, c(BORDER), 9.0f, 0, 1.0f);
  const float row_w = width - 24;
  const float slider_w = row_w - 78;
  // The toolkit's own frame is hidden: a rail in the inactive widget colour stands out on the
  // FIELD frame, and the handle is a circle (a square grab rounded to half its side; the
  // toolkit keeps 2 points above and below it).
  const float grab = row_h - 4;
  const float cy = min.y + 11 + row_h / 2;
  // The rail stops half a grab (10 points) inside each end, so the circular handle's centre stays
  // on it at either limit.
  dl->AddRectFilled(ImVec2(min.x + 12 + grab / 2, cy - 2),
                    ImVec2(min.x + 12 + slider_w - grab / 2, cy + 2), c(kSliderRail), 2.0f);
  ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 11));
  // This vertical padding makes the toolkit's slider exactly one 24-point row high whatever the
  // font size.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, (row_h - ImGui::GetFontSize()) / 2));
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, grab / 2);
  for (ImGuiCol frame : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}) {
    ImGui::PushStyleColor(frame, 0u);
  }
  ImGui::SetNextItemWidth(slider_w);
  slide();
  // The three colours and three style variables pushed above must all be popped, or they would
  // leak into later widgets.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  const ImVec2 box_min(min.x + 12 + row_w - 70, min.y + 11);
  const ImVec2 box_max(box_min.x + 70, box_min.y + row_h);
  dl->AddRectFilled(box_min, box_max, c(CARD), 6.0f);
  dl->AddRect(box_min, box_max, c(BORDER), 6.0f, 0, 1.0f);
  paint_text_centred(dl, box_min, box_max, value, 12.0f, c(TEXT));
  // The cursor returns to the frame's top so the Dummy reserves the full 46 points, whatever
  // position the slider left.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, max.y - min.y));
}

// Chips in a row, `gap` apart, sharing the width; returns the index clicked or -1.
template <std::size_t N>
int chip_row(const std::array<const char*, N>& labels, const std::array<bool, N>& selected) {
  const float width = ImGui::GetContentRegionAvail().x;
  // Each chip gets an equal share after the 8-point gaps. For a 396-point width and three chips
  // that is (396 − 16) / 3 ≈ 126.7 points.
  const float chip_w = (width - 8 * (N - 1)) / N;
  int clicked = -1;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) ImGui::SameLine(0, 8);
    if (choice_chip(labels[i], chip_w, selected[i]).clicked) clicked = static_cast<int>(i);
  }
  return clicked;
}

void tab_screen(UiState& ui) {
  section_heading("화면 크기");
  description(ui.view_original ? "1:1 실제 크기로 보여줍니다. 화면이 창보다 크면 마우스를 "
                                 "가장자리로 가져가면 그 방향으로 자동 이동합니다."
                               : "원격 화면 전체를 창 크기에 맞춰 줄이거나 늘려 보여줍니다. 원격 "
                                 "해상도가 높으면 글자가 작게 보일 수 있습니다.");
  space(12);
  const int view = chip_row<2>({"화면에 맞춤", "원본 크기"}, {!ui.view_original, ui.view_original});
  // The request is set only when the chosen chip differs from the current mode, so clicking the
  // selected chip does nothing.
  if (view >= 0 && (view == 1) != ui.view_original) {
    ui.view_original = view == 1;
    ui.view_mode_request = ui.view_original;
  }
  separator_line();
  section_heading("화질");
  description("전송 비트레이트. 높을수록 선명하지만 대역폭을 더 씁니다.");
  space(12);
  slider_frame(fmt::format("{:.1f} Mbps", ui.bitrate_mbps), [&] {
    // The format is empty because the value is painted in the box instead. A drag is snapped to
    // half-megabit steps: 3.26 becomes round(6.52) / 2 = 3.5.
    if (ImGui::SliderFloat("##bitrate", &ui.bitrate_mbps, 0.5f, 10.0f, "",
                           ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp))
      ui.bitrate_mbps = std::clamp(std::round(ui.bitrate_mbps * 2) / 2, 0.5f, 10.0f);
    ui_map_item("화질");
  });
  space(10);
  constexpr std::array<float, 3> kRates{1.0f, 5.0f, 10.0f};
  std::array<bool, 3> rate_sel{};
  // A preset chip shows as selected when the bitrate is within 0.01 of it. Any value between the
  // presets selects none.
  for (std::size_t i = 0; i < 3; ++i) rate_sel[i] = std::fabs(ui.bitrate_mbps - kRates[i]) < 0.01f;
  const int rate = chip_row<3>({"저화질 1M", "표준 5M", "고화질 10M"}, rate_sel);
  if (rate >= 0) ui.bitrate_mbps = kRates[rate];
  separator_line();

  const bool relay = ui.route_kind == "relay";
  if (ui.cap_gaming) {
    section_heading("게이밍 모드");
    description("게임·영상을 60fps 저지연 모드로 실행합니다.");
    space(3);
    description(
        "전체 프레임을 모두 전송하며 네트워크를 더 사용합니다.\n화면이 깨지거나 끊기면 인터넷 "
        "연결 상태를 확인하세요.");
    if (relay) {
      space(3);
      wrapped_text(
          "⚠ 릴레이 서버 경유 중에는 사용할 수 없습니다\n(직접·P2P 연결에서만 60fps 가능).", 11.5f,
          ORANGE);
    }
    space(12);
    // The switch edits a copy. Over the relay it reads off even if gaming_mode is set, and
    // gaming_mode is left as it is.
    bool shown = ui.gaming_mode && !relay;
    ImGui::BeginDisabled(relay);
    if (toggle_row("gaming_switch", "게이밍 모드 사용", shown, relay ? TEXT_DIM : TEXT) && !relay) {
      ui.gaming_mode = shown;
      ui.gaming_request = shown;
      // Switching gaming on also sets the frame limit to 60, the rate gaming fixes.
      if (shown) ui.fps_limit = 60;
    }
    ImGui::EndDisabled();
    separator_line();
  }
  const bool forced = gaming_in_force(ui);
  section_heading("프레임 제한");
  description(forced ? "게이밍 모드에서는 60fps로 고정됩니다."
                     : "초당 최대 프레임을 제한합니다. 높을수록 부드럽지만 시스템 자원을 더 "
                       "사용합니다. PC 사양에 맞춰 조절하십시오.");
  space(12);
  // While gaming is in force the slider and chips are greyed out, and the !forced guards also keep
  // them from writing the limit.
  ImGui::BeginDisabled(forced);
  slider_frame(fmt::format("{} fps", ui.fps_limit), [&] {
    int v = static_cast<int>(ui.fps_limit);
    if (ImGui::SliderInt("##fps", &v, 10, 60, "",
                         ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp) &&
        !forced)
      ui.fps_limit = static_cast<std::uint32_t>(std::clamp(v, 10, 60));
    ui_map_item("프레임 제한");
  });
  space(10);
  constexpr std::array<std::uint32_t, 3> kFps{15, 30, 60};
  const int fps = chip_row<3>({"저속 15", "표준 30", "고속 60"},
                              {ui.fps_limit == 15, ui.fps_limit == 30, ui.fps_limit == 60});
  if (fps >= 0 && !forced) ui.fps_limit = kFps[fps];
  ImGui::EndDisabled();
}

void tab_sound(UiState& ui) {
  section_heading("원격 사운드");
  description("원격 PC의 소리를 동기화 합니다. 끄면 오디오를 전송하지 않아 대역폭이 절약됩니다.");
  space(12);
  // The request is raised only on a flip, carrying the new value.
  if (toggle_row("sound_switch", "원격 PC 사운드 동기화", ui.sound_enabled))
    ui.sound_request = ui.sound_enabled;
}

void tab_privacy(UiState& ui) {
  section_heading("커튼 (개인정보 보호)");
  description(
      "켜면 원격 PC 화면을 검게 가리고 그 앞의 사용자가 화면을 보거나 조작하지 못하게 합니다. "
      "원격 담당자 화면에는 실제 화면이 그대로 보입니다.");
  space(12);
  toggle_row("curtain_switch", "커튼 사용", ui.curtain_enabled);
  // The notice text's field shows only while the curtain is on.
  if (!ui.curtain_enabled) return;
  space(10);
  wrapped_text("안내 문구 (원격 PC 화면에 표시)", 11.5f, TEXT_MUTED);
  space(6);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The field's frame depends on the field's rectangle, known only after the field is drawn. So
  // the field goes to channel 1 and the frame, painted after it, to channel 0 beneath it.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImFont* font = runtime().fonts.font(12.5f);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8, at.y + 6));
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, TEXT_DIM);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
  // As many rows as the wrapped text had in the last pass, at least two.
  const std::string& shown = ui.curtain_wrap.wrap.shown;
  // Counting the newlines of last pass's wrapped text gives the row count. Three newlines give
  // four rows, a height of 4 × point size + 12.
  const float rows = static_cast<float>(
      std::max<std::ptrdiff_t>(2, std::count(shown.begin(), shown.end(), '\n') + 1));
  std::uint32_t lines = 1;
  wrapped_text_edit("##curtain_text", ui.curtain_text, width - 16,
                    rows * gui::FontSet::point_size(font) + 12, ui.curtain_wrap, lines);
  ui_map_item("안내 문구 (원격 PC 화면에 표시)");
  const bool focused = ImGui::IsItemActive();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // The example text is painted only while the notice is empty, at the same inset as the field's
  // own text.
  if (ui.curtain_text.empty())
    paint_text(dl, ImVec2(min.x + 8, min.y + 6),
               "예) 원격 지원이 진행 중입니다. 컴퓨터를 끄지 마십시오.", 12.5f, TEXT_DIM);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  dl->ChannelsSetCurrent(0);
  paint_field_frame(dl, ImVec2(min.x - 8, min.y - 6), ImVec2(max.x + 8, max.y + 6), focused);
  dl->ChannelsMerge();
  // The cursor goes below the frame's bottom edge (6 points under the field), and the Dummy closes
  // the line.
  ImGui::SetCursorScreenPos(ImVec2(at.x, max.y + 6));
  ImGui::Dummy(ImVec2(width, 0));
  space(6);
  wrapped_text("원격 담당자 이름과 접속 시간은 자동으로 함께 표시됩니다.", 10.5f, TEXT_MUTED);
}

// Replaces the text of the edit that is active now (ImGui edits its own copy while active); the
// caret goes to the end.
void set_active_text(ImGuiID id, const std::string& text) {
  // This returns without effect when no text state exists for the id.
  ImGuiInputTextState* st = ImGui::GetInputTextState(id);
  if (!st) return;
  // ImGui shows its wide-character buffer while the edit is active. Marking the UTF-8 copy invalid
  // makes it rebuild that copy from the new wide text.
  st->TextW.resize(static_cast<int>(text.size()) + 1);
  st->CurLenW =
      ImTextStrFromUtf8(st->TextW.Data, st->TextW.Size, text.data(), text.data() + text.size());
  st->CurLenA = static_cast<int>(text.size());
  st->TextAIsValid = false;
  st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = st->CurLenW;
}

void keep_count_field(UiState& ui) {
  const Response r = hint_text_field("##rec_keep", ui.rec_keep_text, 52, nullptr, true, 3);
  ui_map_item("최근");
  const ImGuiID id = ImGui::GetItemID();
  // On activation the box is refilled with the count in force, replacing whatever text an earlier
  // edit left.
  if (ImGui::IsItemActivated()) {
    ui.rec_keep_text = std::to_string(ui.rec_keep_count);
    set_active_text(id, ui.rec_keep_text);
    return;
  }
  if (!r.changed) return;
  // Non-digits are stripped and the cleaned text is pushed into the active edit, so "1a2" becomes
  // "12" on screen too.
  std::string digits;
  for (char c : ui.rec_keep_text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits != ui.rec_keep_text) {
    ui.rec_keep_text = digits;
    set_active_text(id, digits);
  }
  // An empty box or "0" leaves the count unchanged. Anything above 999 is cut to 999.
  if (!digits.empty()) {
    const unsigned long n = std::stoul(digits);  // at most three digits
    if (n >= 1) ui.rec_keep_count = static_cast<std::uint32_t>(std::min(n, 999ul));
  }
}

void tab_recording(UiState& ui) {
  section_heading("제어 영상 녹화");
  description(
      "받은 원격 화면을 재인코딩 없이 그대로 MP4로 저장해 제어 속도에 거의 영향이 없습니다. "
      "파일 속성(자세히)에 접속 IP·상담원·제어 시각이 기록됩니다.");
  space(12);
  toggle_row("rec_switch", "녹화 사용", ui.rec_enabled);
  if (ui.rec_enabled) {
    space(10);
    wrapped_text("저장 폴더", 11.5f, TEXT_MUTED);
    space(6);
    const float width = ImGui::GetContentRegionAvail().x;
    // The width leaves 78 points for the 6-point gap and the 72-point browse button.
    hint_text_field("##rec_folder", ui.rec_folder_text, width - 78, "예) D:\\원격녹화", false, 0);
    ui_map_item("저장 폴더");
    ImGui::SameLine(0, 6);
    const ImVec2 bmin = ImGui::GetCursorScreenPos();
    const ImVec2 bmax(bmin.x + 72, bmin.y + 30);
    // The click only raises a request; choosing the folder happens outside this window.
    if (ImGui::InvisibleButton("rec_browse", ImVec2(72, 30))) ui.rec_browse_request = true;
    ui_map_item("찾아보기");
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(bmin, bmax, hovered ? HOVER_FILL : FIELD, 6.0f);
    dl->AddRect(bmin, bmax, BORDER, 6.0f, 0, 1.0f);
    paint_text_centred(dl, bmin, bmax, "찾아보기", 12.0f, hovered ? TEXT : TEXT_MUTED);
    space(10);
    toggle_row("rec_keep_switch", "오래된 녹화 자동 삭제", ui.rec_keep);
    if (ui.rec_keep) {
      space(8);
      const ImVec2 row = ImGui::GetCursorScreenPos();
      // This centres the 12-point labels in the 30-point row of the count field.
      const float ty = row.y + (30 - text_size("최근", 12.0f).y) / 2;
      paint_text(dl, ImVec2(row.x, ty), "최근", 12.0f, TEXT_MUTED);
      ImGui::SetCursorScreenPos(ImVec2(row.x + text_width("최근", 12.0f) + 6, row.y));
      keep_count_field(ui);
      ImGui::SameLine(0, 6);
      paint_text(dl, ImVec2(ImGui::GetCursorScreenPos().x, ty), "개 녹화만 남기고 나머지는 삭제",
                 12.0f, TEXT_MUTED);
      // The painted texts do not move the cursor, so it is set to the row's bottom by hand.
      ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 30));
    }
    space(8);
    wrapped_text(
        "여유 공간이 100MB 이하인 드라이브에는 녹화하지 않으며, 녹화 중 100MB 이하가 되면 "
        "중단하고 알려 드립니다. 원격 PC의 마우스 포인터는 영상에 표시되지 않습니다.",
        10.5f, TEXT_MUTED);
  }
  const std::string status = recording_status_line(ui.recording_status);
  if (!status.empty()) {
    // A stopped recording gets an orange dot and text. Waiting or recording gets a red dot with
    // normal text.
    const bool stopped =
        std::holds_alternative<RecordingUiStatus::Stopped>(ui.recording_status.value);
    space(10);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 4, at.y + 7), 4.0f,
                                                stopped ? ORANGE : RED, 16);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 12, at.y));
    wrapped_text(status, 11.5f, stopped ? ORANGE : TEXT);
    const float below = ImGui::GetCursorScreenPos().y;
    // The map names the line by its text on one line, as it does a toast: a driver reads what
    // the tab says about the recording.
    std::string name = "녹화 상태: " + status;
    std::replace(name.begin(), name.end(), '\n', ' ');
    // The record spans the full content width, from the line's top to the cursor below the wrapped
    // text.
    ui_map_record(name, at.x, at.y, at.x + ImGui::GetContentRegionAvail().x, below);
    ImGui::SetCursorScreenPos(ImVec2(at.x, below));
  }
  if (ui.rec_settings_unsaved) {
    // Stays while the file holds other settings than the tab: the toast that said so is gone
    // after a few seconds.
    space(8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string line = recording_unsaved_line(*ui.rec_settings_unsaved);
    wrapped_text(line, 11.5f, ORANGE);
    std::string name = line;
    std::replace(name.begin(), name.end(), '\n', ' ');
    ui_map_record(name, at.x, at.y, at.x + ImGui::GetContentRegionAvail().x,
                  ImGui::GetCursorScreenPos().y);
  }
  space(6);
  wrapped_text("창을 닫으면 저장되고 바로 적용됩니다.", 10.5f, TEXT_DIM);
}

// Tab 3, and any higher number, draws the circle glyph.
void paint_tab_glyph(ImDrawList* dl, std::uint8_t tab, float cx, float cy, ImU32 c) {
  constexpr float w = 1.6f;
  switch (tab) {
    case 0:
      dl->AddRect(ImVec2(cx - 7.5f, cy - 7), ImVec2(cx + 7.5f, cy + 3), c, 2.0f, 0, w);
      dl->AddLine(ImVec2(cx, cy + 3), ImVec2(cx, cy + 6), c, w);
      dl->AddLine(ImVec2(cx - 4, cy + 6.5f), ImVec2(cx + 4, cy + 6.5f), c, w);
      break;
    case 1: {
      const ImVec2 outline[] = {{cx - 7, cy - 2.5f}, {cx - 4, cy - 2.5f}, {cx, cy - 6},
                                {cx, cy + 6},        {cx - 4, cy + 2.5f}, {cx - 7, cy + 2.5f}};
      dl->AddPolyline(outline, 6, c, ImDrawFlags_Closed, w);
      for (float r : {3.5f, 6.5f}) {
        const auto arc = sweep_points(cx + 1.5f, cy, r, -45, 45);
        dl->AddPolyline(arc.data(), static_cast<int>(arc.size()), c, 0, w);
      }
      break;
    }
    case 2: {
      dl->AddRect(ImVec2(cx - 6, cy - 2), ImVec2(cx + 6, cy + 7), c, 2.0f, 0, w);
      const auto arc = sweep_points(cx, cy - 2, 3.5f, 180, 360);
      dl->AddPolyline(arc.data(), static_cast<int>(arc.size()), c, 0, w);
      break;
    }
    default:
      dl->AddCircle(ImVec2(cx, cy), 6.5f, c, 24, w);
      dl->AddCircleFilled(ImVec2(cx, cy), 3.0f, c, 16);
      break;
  }
}

// Tab 0 gets a dot when gaming is in force or the original size is on. Tabs 1 and 2 get one when
// sound or the curtain is on. Tab 3's dot follows the recording: none when off, orange when
// stopped, red while waiting or recording.
std::optional<ImU32> tab_dot(const UiState& ui, std::uint8_t tab) {
  switch (tab) {
    case 0:
      return gaming_in_force(ui) || ui.view_original ? std::optional(ACCENT) : std::nullopt;
    case 1:
      return ui.sound_enabled ? std::optional(ACCENT) : std::nullopt;
    case 2:
      return ui.curtain_enabled ? std::optional(ACCENT) : std::nullopt;
    default:
      if (std::holds_alternative<RecordingUiStatus::Off>(ui.recording_status.value))
        return std::nullopt;
      if (std::holds_alternative<RecordingUiStatus::Stopped>(ui.recording_status.value))
        return ORANGE;
      return RED;
  }
}

// Indexed by tab number, 0 to 3.
constexpr const char* kTabLabels[] = {"화면", "사운드", "개인정보", "녹화"};

}  // namespace

std::string recording_unsaved_line(std::string_view error) {
  return fmt::format(
      "⚠ 녹화 설정을 파일에 저장하지 못해 이번 연결에만 쓰입니다. 다음 연결은 이전 설정으로 "
      "녹화됩니다. ({})",
      error);
}

// Off gives "", which hides the status line. Recording shows only the file's name, so "/rec/a.mp4"
// shows "a.mp4". A path with no file name shows in full.
std::string recording_status_line(const RecordingUiStatus& status) {
  if (std::holds_alternative<RecordingUiStatus::Waiting>(status.value))
    return "녹화 준비 중 (첫 화면 대기)";
  if (const auto* r = std::get_if<RecordingUiStatus::Recording>(&status.value)) {
    const std::string name = std::filesystem::path(r->path).filename().string();
    return fmt::format("녹화 중: {}", name.empty() ? r->path : name);
  }
  if (const auto* s = std::get_if<RecordingUiStatus::Stopped>(&status.value)) return s->reason;
  return {};
}

// The window is drawn top to bottom: title bar, body card, tab column, the selected tab's scroll
// area, then a drag sink over the body. The caller moves the window by the delta written to drag.
void draw_settings_modal(UiState& ui, bool& open, ImVec2& drag, ImVec2 screen) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  constexpr float width = 580;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

  // 1: title bar.
  ImGui::SetCursorScreenPos(origin);
  const UiMapPlace place("원격 설정");
  ImGui::InvisibleButton("qual_titledrag", ImVec2(width - 50, 42));
  ui_map_background_item();
  // A threshold of 0 counts any movement as a drag. The first drag records the current position so
  // the caller has a place to move from.
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    if (!ui.settings_window_pos) ui.settings_window_pos = std::pair(origin.x, origin.y);
    drag = ImGui::GetIO().MouseDelta;
  }
  const ImVec2 title_size = text_size("원격 설정", 14.5f);
  paint_text(dl, ImVec2(origin.x + 16, origin.y + (42 - title_size.y) / 2), "원격 설정", 14.5f,
             TEXT);
  const ImVec2 close_c(origin.x + width - 30, origin.y + 21);
  ImGui::SetCursorScreenPos(ImVec2(close_c.x - 14, close_c.y - 14));
  // The close button only clears open; the commit happens in the caller.
  if (ImGui::InvisibleButton("qual_close", ImVec2(28, 28))) open = false;
  ui_map_item("닫기");
  const bool close_hover = ImGui::IsItemHovered();
  if (close_hover)
    dl->AddRectFilled(ImVec2(close_c.x - 14, close_c.y - 14),
                      ImVec2(close_c.x + 14, close_c.y + 14), FIELD, 6.0f);
  const ImU32 cross = close_hover ? RED : TEXT_MUTED;
  dl->AddLine(ImVec2(close_c.x - 5, close_c.y - 5), ImVec2(close_c.x + 5, close_c.y + 5), cross,
              1.6f);
  dl->AddLine(ImVec2(close_c.x + 5, close_c.y - 5), ImVec2(close_c.x - 5, close_c.y + 5), cross,
              1.6f);

  // 2: body.
  const float h = std::clamp(screen.y - 82, 260.0f, 680.0f);
  const ImVec2 body(origin.x, origin.y + 42);
  dl->AddRectFilled(ImVec2(body.x + kTabColumn, body.y), ImVec2(body.x + width, body.y + h), CARD,
                    11.0f, ImDrawFlags_RoundCornersBottomRight);

  // 3: tab column.
  if (!tab_available(ui.settings_tab, ui.cap_sound, ui.cap_curtain)) ui.settings_tab = 0;
  float row_y = body.y + 12;
  for (std::uint8_t tab = 0; tab < 4; ++tab) {
    if (!tab_available(tab, ui.cap_sound, ui.cap_curtain)) continue;
    const ImVec2 rmin(body.x + 8, row_y), rmax(body.x + 8 + 132, row_y + 38);
    ImGui::SetCursorScreenPos(rmin);
    // The tab number is pushed so the four buttons named "settings_tab" get different IDs.
    ImGui::PushID(tab);
    if (ImGui::InvisibleButton("settings_tab", ImVec2(132, 38))) ui.settings_tab = tab;
    ui_map_item(kTabLabels[tab]);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool selected = ui.settings_tab == tab;
    if (selected) {
      dl->AddRectFilled(rmin, rmax, HOVER_FILL, 8.0f);
      const float cy = (rmin.y + rmax.y) / 2;
      dl->AddRectFilled(ImVec2(rmin.x, cy - 9), ImVec2(rmin.x + 3, cy + 9), ACCENT, 1.5f);
    } else if (hovered) {
      dl->AddRectFilled(rmin, rmax, CARD, 8.0f);
    }
    const ImU32 c = selected ? TEXT : TEXT_MUTED;
    const float cy = (rmin.y + rmax.y) / 2;
    paint_tab_glyph(dl, tab, rmin.x + 20, cy, c);
    const ImVec2 ls = text_size(kTabLabels[tab], 13.0f);
    paint_text(dl, ImVec2(rmin.x + 38, cy - ls.y / 2), kTabLabels[tab], 13.0f, c);
    if (const auto dot = tab_dot(ui, tab))
      dl->AddCircleFilled(ImVec2(rmax.x - 12, cy), 3.5f, *dot, 16);
    // Unavailable tabs are skipped before this step, so the remaining rows stay 42 points apart
    // with no gaps.
    row_y += 42;
  }

  // 4: the selected tab's body in its own scroll area.
  const ImVec2 cmin(body.x + kTabColumn + 18, body.y + 16);
  const ImVec2 csize(width - kTabColumn - 36, h - 32);
  ImGui::SetCursorScreenPos(cmin);
  // Pushing the tab number gives each tab its own child window ID, so each tab keeps its own
  // scroll position.
  ImGui::PushID(ui.settings_tab);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
  if (ImGui::BeginChild("qual_tab_scroll", csize, false, ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushItemWidth(csize.x);
    switch (ui.settings_tab) {
      case 0:
        tab_screen(ui);
        break;
      case 1:
        tab_sound(ui);
        break;
      case 2:
        tab_privacy(ui);
        break;
      default:
        tab_recording(ui);
        break;
    }
    ImGui::PopItemWidth();
  }
  // EndChild is called whether or not BeginChild returned true, as ImGui requires.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopID();

  // The body swallows drags that no control took (submitted last so controls win the pointer).
  ImGui::SetCursorScreenPos(body);
  // Submitted last, the sink only gets pointer presses that no control above it took, so dragging
  // on empty body space moves nothing.
  ImGui::InvisibleButton("qual_content_sink", ImVec2(width, h));
  ui_map_background_item();
  ImGui::PopStyleVar();
}

}  // namespace quonvel::viewer::screens
