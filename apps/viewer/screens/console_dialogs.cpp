/*
 * Draws the console's three modal dialogs (router power-on, rename and removal) and turns their
 * text fields into a wake request. Every dialog shares one frame: begin_dialog() centres a
 * fixed-size CARD window, zeroes item spacing so vspace() alone sets the gaps, and pushes a ui-map
 * place that end_dialog() pops. Each draw function returns early while its state is closed. It
 * records a confirmed choice in ConsoleActions only after end_dialog(), and only then clears the
 * state, so the action can still read the dialog's target.
 */
#include "viewer/screens/console_dialogs.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <charconv>

#include <fmt/format.h>

#include "base/utf8.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/pre_session_widgets.h"
#include "viewer/screens/text_block.h"

namespace quonvel::viewer::screens {

using namespace gui;

// Trims the text, then requires from_chars to consume all of it. Empty text, a minus sign ("-1"),
// trailing characters ("7x") and values above 65535 ("70000", out of range) all give 9; " 7 "
// gives 7.
std::uint16_t router_port(std::string_view port_text) {
  const std::string_view t = base::trim_white_space(port_text);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 9;
  return port;
}

WakeRequest router_wake_request(const RouterDialog& dialog) {
  // A DDNS text that is blank after trimming leaves ddns_host unset rather than holding an empty
  // host. The target becomes an empty id when the dialog has none.
  std::optional<std::string> ddns;
  if (auto t = base::trim_white_space(dialog.ddns_text); !t.empty()) ddns = std::string(t);
  return WakeRequest{dialog.target.value_or(""), "router", std::move(ddns),
                     router_port(dialog.port_text)};
}

namespace {

// The common frame: a titled window centred on the screen, not collapsible or resizable,
// filled CARD. Returns whether the content is to be drawn; end_dialog() follows either way.
bool begin_dialog(const char* title) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The (0.5, 0.5) pivot puts the window's centre on the screen's centre, and ImGuiCond_Always
  // re-centres it on every pass.
  ImGui::SetNextWindowPos(ImVec2(screen.x / 2, screen.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(CARD));
  const bool open =
      ImGui::Begin(title, nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // WindowBg is read inside Begin, so the colour can be popped right away without affecting the
  // content.
  ImGui::PopStyleColor();
  runtime().layers.add_current(LayerOrder::Middle);
  // Pushed whether or not Begin returned true, which is why end_dialog() must follow in every case
  // to pop it and call End.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ui_map_push_place(title);
  return open;
}

void end_dialog() {
  ui_map_pop_place();
  ImGui::PopStyleVar();
  ImGui::End();
}

void console_text_line(std::string_view text, float size, ImU32 colour, float width) {
  paint_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), text, size, colour);
  // paint_text does not move the cursor, so the Dummy reserves the given width and the text's
  // height. This advances the layout and lets the auto-resizing window take kWidth as its width.
  ImGui::Dummy(ImVec2(width, text_size(text, size).y));
}

// A dialog button: a plain button with its label painted in `colour`.
bool console_dialog_button(const char* id, std::string_view label, ImVec2 size, ImU32 colour,
                           bool enabled = true) {
  if (!enabled) ImGui::BeginDisabled();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The "##" id gives the button no visible label, so the label is painted over it, centred in the
  // same rectangle.
  const bool clicked = ImGui::Button(id, size);
  ui_map_item(label);
  paint_text_centred(ImGui::GetWindowDrawList(), min, ImVec2(min.x + size.x, min.y + size.y), label,
                     13, enabled ? colour : TEXT_DIM);
  if (!enabled) ImGui::EndDisabled();
  // clicked is already false under BeginDisabled; the extra check keeps the result false for a
  // disabled button in any case.
  return clicked && enabled;
}

bool cancel_button() {
  // Places Cancel 8 px to the right of the button drawn just before it.
  ImGui::SameLine(0, 8);
  return console_dialog_button("##cancel", "취소", ImVec2(80, 30), TEXT_MUTED);
}

}  // namespace

DialogOutcome draw_router_wol_dialog(RouterDialog& dialog, ConsoleActions& actions) {
  DialogOutcome out;
  if (!dialog.target) return out;
  if (begin_dialog("공유기 WOL")) {
    constexpr float kWidth = 360;
    vspace(4);
    console_text_line(fmt::format("'{}' 전원 켜기", dialog.alias), 15, TEXT, kWidth);
    vspace(6);
    console_text_line("공유기에 포트포워딩(UDP)을 미리 설정해야 동작합니다.", 11, TEXT_MUTED,
                      kWidth);
    vspace(12);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 4));
    if (ImGui::BeginTable("router_wol_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
      auto label = [](std::string_view text) {
        ImGui::TableNextColumn();
        // Centres the 13 px label vertically in a frame-height cell, so it lines up with the input
        // in the next column.
        const float h = ImGui::GetFrameHeight();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 ts = text_size(text, 13);
        paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (h - ts.y) / 2), text, 13,
                   TEXT_MUTED);
        ImGui::Dummy(ImVec2(ts.x, h));
        ImGui::TableNextColumn();
      };
      label("DDNS 주소");
      ImGui::SetNextItemWidth(200);
      ImGui::InputTextWithHint("##ddns", "비우면 자동 공인IP 사용", &dialog.ddns_text);
      ui_map_item("DDNS 주소");
      label("포워딩 포트");
      ImGui::SetNextItemWidth(80);
      ImGui::InputText("##port", &dialog.port_text);
      ui_map_item("포워딩 포트");
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    vspace(14);
    out.confirmed = console_dialog_button("##wake", "전원 켜기", ImVec2(120, 30), TEXT);
    // Confirming also closes the dialog.
    out.closed = cancel_button() || out.confirmed;
  }
  end_dialog();
  // Built before target.reset(), because router_wake_request reads the target. Only the target is
  // cleared, so the DDNS and port texts remain for the next opening.
  if (out.confirmed) actions.wake = router_wake_request(dialog);
  if (out.closed) dialog.target.reset();
  return out;
}

DialogOutcome draw_rename_device_dialog(RenameDialog& dialog, ConsoleActions& actions) {
  DialogOutcome out;
  if (!dialog.target) return out;
  if (begin_dialog("이름 바꾸기")) {
    constexpr float kWidth = 340;
    vspace(4);
    console_text_line("이 PC의 새 이름을 입력하세요", 15, TEXT, kWidth);
    vspace(8);
    const ImGuiID field = ImGui::GetID("##rename");
    // The field's id is active while it is being edited.
    const bool had_focus = ImGui::GetActiveID() == field;
    // Asked only while the field lacks the focus: a request on an active edit would start it
    // again (selection reset, typing replacing the text).
    focus_next_edit_when_idle(!had_focus);
    ImGui::SetNextItemWidth(kWidth);
    ImGui::InputTextWithHint("##rename", "예: 거실 PC", &dialog.text,
                             ImGuiInputTextFlags_CallbackAlways, cursor_to_end_on_focus);
    ui_map_item("이 PC의 새 이름을 입력하세요");
    const bool lost_focus = ImGui::IsItemDeactivated();
    const bool enabled = !base::trim_white_space(dialog.text).empty();
    vspace(14);
    const bool ok = console_dialog_button("##ok", "확인", ImVec2(100, 30), TEXT, enabled);
    const bool cancel = cancel_button();
    // Enter confirms only in the pass where the field lost focus, and only when the trimmed name
    // is not blank.
    out.confirmed = enabled && (ok || (lost_focus && enter_pressed()));
    out.closed = out.confirmed || cancel || escape_pressed();
  }
  end_dialog();
  if (out.confirmed) {
    // The trimmed name is copied before close_rename_dialog() clears the dialog.
    actions.rename = std::pair(*dialog.target, std::string(base::trim_white_space(dialog.text)));
  }
  if (out.closed) close_rename_dialog(dialog);
  return out;
}

DialogOutcome draw_remove_device_dialog(RemoveConfirm& dialog, ConsoleActions& actions) {
  DialogOutcome out;
  if (!dialog) return out;
  if (begin_dialog("목록에서 삭제")) {
    constexpr float kWidth = 340;
    vspace(4);
    console_text_line(fmt::format("'{}'을(를) 목록에서 삭제할까요?", dialog->second), 15, TEXT,
                      kWidth);
    vspace(6);
    wrapped_text(
        "등록 정보(WOL 설정 포함)가 삭제됩니다. 해당 PC가 다시 연결되면 목록에 다시 "
        "나타납니다.",
        11, TEXT_MUTED, kWidth);
    vspace(14);
    out.confirmed = console_dialog_button("##remove", "삭제", ImVec2(100, 30), TEXT);
    out.closed = cancel_button() || out.confirmed;
  }
  end_dialog();
  // first is the device id; the name in second is used only in the question text.
  if (out.confirmed) actions.remove = dialog->first;
  if (out.closed) dialog.reset();
  return out;
}

}  // namespace quonvel::viewer::screens
