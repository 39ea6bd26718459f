/*
 * Paints the viewer's widgets with Dear ImGui. Text uses the runtime's font for the requested
 * point size, and when the runtime has a text sink each painted string is also reported to it.
 * Layout helpers reserve space with Dummy items so ImGui's cursor moves past what they draw on the
 * window's draw list. They subtract ItemSpacing.y, so the gap comes out at the stated height.
 * Glyphs, the logo and thumbnails are drawn at fixed offsets around a point, while monitor_aspect
 * and sweep_points only compute geometry for callers to paint with.
 */
#include "viewer/gui/paint.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/ui_state.h"

namespace quonvel::viewer::gui {

namespace {
// Line width of the outlined tool glyphs, in points.
constexpr float kGlyphStroke = 1.6f;
}

ImVec2 text_size(std::string_view text, float size) {
  ImFont* font = runtime().fonts.font(size);
  // A max_width of FLT_MAX and a wrap_width of 0 mean no clipping and no word wrap; a line feed in
  // the text still adds a line to the height.
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

float text_width(std::string_view text, float size) { return text_size(text, size).x; }

std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width) {
  ImFont* font = runtime().fonts.font(size);
  // CalcWordWrapPositionA takes a scale relative to the font's own size rather than a point size,
  // e.g. 13 pt from a 26-pt font is scale 0.5.
  const float scale = size / font->FontSize;
  std::vector<std::string_view> lines;
  const char* s = text.data();
  const char* end = text.data() + text.size();
  while (s < end) {
    // Each pass emits one hard line, or the next wrapped piece of it, from s up to the next line
    // feed or the end.
    const char* nl = std::find(s, end, '\n');
    const char* line_end = nl;
    // The width is clamped to 1 so a zero or negative width is treated as one point.
    const char* wrap = font->CalcWordWrapPositionA(scale, s, nl, std::max(width, 1.0f));
    // A break at s itself (a first word wider than the width) is ignored and the rest of the hard
    // line becomes one line, so the loop always advances.
    if (wrap < nl && wrap > s) line_end = wrap;
    lines.emplace_back(s, line_end - s);
    s = line_end;
    // A line feed is consumed, so "a\n\nb" gives "a", "" and "b", and a trailing line feed adds no
    // empty line; after a soft break the spaces that start the next piece are dropped.
    if (s == nl) {
      ++s;
    } else {
      while (s < end && *s == ' ') ++s;
    }
  }
  return lines;
}

void paint_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, ImU32 colour) {
  // The sink gets its own copy of the string with the position, size and colour before the text is
  // drawn.
  if (TextSink* sink = runtime().text_sink) sink->painted({std::string(text), pos, size, colour});
  dl->AddText(runtime().fonts.font(size), size, pos, colour, text.data(),
              text.data() + text.size());
}

void paint_text_centred(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view text, float size,
                        ImU32 colour) {
  const ImVec2 ts = text_size(text, size);
  // Floored so the text starts on a whole coordinate; e.g. 11-point-wide text in a box from x 0 to
  // 40 starts at x 14 (14.5 floored).
  paint_text(dl,
             ImVec2(std::floor((min.x + max.x - ts.x) / 2), std::floor((min.y + max.y - ts.y) / 2)),
             text, size, colour);
}

ImVec2 toolbar_label_width(std::string_view text) {
  const ImVec2 ts = text_size(text, 12.5f);
  return ImVec2(ts.x + 34 + 12, ts.y);
}

void section_heading(std::string_view text) {
  const ImVec2 ts = text_size(text, 13.5f);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_text(dl, pos, text, 13.5f, TEXT);
  // Strong: a second pass half a point to the right.
  paint_text(dl, ImVec2(pos.x + 0.5f, pos.y), text, 13.5f, TEXT);
  // Reserves the text's box so the cursor moves below it, then a Dummy that together with ImGui's
  // item spacing leaves 6 points of gap.
  ImGui::Dummy(ts);
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
}

void separator_line() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // 16 points above and below the line, each Dummy shortened by the item spacing ImGui adds after
  // it; the line spans the window's work rect, half a point down so a 1-point stroke covers one
  // pixel row.
  ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float right = w->WorkRect.Max.x;
  w->DrawList->AddLine(ImVec2(w->WorkRect.Min.x, pos.y + 0.5f), ImVec2(right, pos.y + 0.5f), BORDER,
                       1.0f);
  ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));
}

void toolbar_separator() {
  // SameLine(0, 0) keeps the 3-point pads, the 1-by-22 line slot and the following item on one row
  // with no spacing between them.
  ImGui::Dummy(ImVec2(3, 0));
  ImGui::SameLine(0, 0);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(1, 22));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x + 0.5f, pos.y), ImVec2(pos.x + 0.5f, pos.y + 22),
                                      BORDER, 1.0f);
  ImGui::SameLine(0, 0);
  ImGui::Dummy(ImVec2(3, 0));
}

void paint_field_frame(ImDrawList* dl, ImVec2 min, ImVec2 max, bool focused) {
  dl->AddRectFilled(min, max, FIELD, 6.0f);
  dl->AddRect(min, max, focused ? ACCENT : BORDER, 6.0f, 0, 1.0f);
}

void paint_tool_button_back(ImDrawList* dl, ImVec2 min, ImVec2 max, bool active, bool hovered,
                            float rounding) {
  // The active fill wins over hover, and only the idle state draws a border.
  if (active) {
    dl->AddRectFilled(min, max, ACCENT, rounding);
  } else if (hovered) {
    dl->AddRectFilled(min, max, ACCENT_SOFT, rounding);
  } else {
    dl->AddRectFilled(min, max, CARD, rounding);
    dl->AddRect(min, max, BORDER, rounding, 0, 1.0f);
  }
}

void paint_focus_ring(ImVec2 min, ImVec2 max, bool focused) {
  // Drawn only while the widget is focused and the current window or one of its children has
  // focus, so a widget in an unfocused window shows no ring; the ring sits 2 points outside the
  // widget.
  if (!focused || !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return;
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                                      WHITE, 9.0f, 0, 2.0f);
}

void centered_row(float centre_x, float left_x, float content_width, float row_height,
                  const std::function<void()>& content) {
  ImGui::BeginGroup();
  // Horizontal spacing is zeroed so the pad and the content touch; vertical spacing is kept.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  // The pad puts the content's centre at centre_x; e.g. centre 200, left 50 and content 100 give a
  // 100-point pad, and content at least twice as wide as centre_x - left_x gets no pad and starts
  // at left_x.
  const float pad = std::max(0.0f, (centre_x - left_x) - content_width / 2);
  ImGui::Dummy(ImVec2(pad, row_height));
  ImGui::SameLine(0, 0);
  content();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

ImVec2 resize_handle(ImVec2 min, ImVec2 max, const char* name, ImGuiMouseCursor cursor) {
  // The cursor is saved and restored so the button placed over the edge leaves the caller's layout
  // where it was.
  const ImVec2 saved = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(min);
  // At least 1 by 1 so a strip with no width or height still has a button to hit.
  ImGui::InvisibleButton(name,
                         ImVec2(std::max(1.0f, max.x - min.x), std::max(1.0f, max.y - min.y)));
  ui_map_background_item();  // an edge or title strip to drag, not a control
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  ImGui::SetCursorScreenPos(saved);
  if (hovered || active) ImGui::SetMouseCursor(cursor);
  // A threshold of 0 counts any motion while held, so the first pass of a drag already returns its
  // delta.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
    return ImGui::GetIO().MouseDelta;
  }
  return ImVec2(0, 0);
}

void paint_logo(float size) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(min.x + size / 2, min.y + size / 2);
  // Every part scales with size: a corner radius of 27%, a ring of radius 22% with a 7.5% stroke,
  // and a centre dot of 8%.
  dl->AddRectFilled(min, ImVec2(min.x + size, min.y + size), ACCENT, 0.27f * size);
  dl->AddCircle(c, 0.22f * size, TEXT, 32, 0.075f * size);
  dl->AddCircleFilled(c, 0.08f * size, TEXT, 16);
}

void paint_tool_glyph(ImDrawList* dl, float cx, float cy, int kind, ImU32 colour) {
  // Offsets are relative to (cx, cy); rect takes its own colour so one glyph can draw part of
  // itself in ACCENT.
  const auto rect = [&](float x0, float y0, float x1, float y1, float r, ImU32 col) {
    dl->AddRect(ImVec2(cx + x0, cy + y0), ImVec2(cx + x1, cy + y1), col, r, 0, kGlyphStroke);
  };
  const auto line = [&](float x0, float y0, float x1, float y1) {
    dl->AddLine(ImVec2(cx + x0, cy + y0), ImVec2(cx + x1, cy + y1), colour, kGlyphStroke);
  };
  // Any kind without a case below draws nothing.
  switch (kind) {
    case 0:  // screen capture
      rect(-8, -6, 8, 6, 2, colour);
      dl->AddCircle(ImVec2(cx, cy), 3.5f, colour, 16, kGlyphStroke);
      break;
    case 1:  // Ctrl+Alt+Del
      rect(-9, -5.5f, 9, 5.5f, 2, colour);
      for (float x : {-5.0f, 0.0f, 5.0f}) line(x, 1, x + 2, 1);
      break;
    case 2:  // monitor switching
      // Two screens: a 13 by 9 outline centred at (-3, -2) and a 10 by 7 accent outline centred at
      // (4, 3).
      rect(-3 - 6.5f, -2 - 4.5f, -3 + 6.5f, -2 + 4.5f, 1, colour);
      rect(4 - 5, 3 - 3.5f, 4 + 5, 3 + 3.5f, 1, ACCENT);
      break;
    case 3:  // remote settings
      line(-9, 0, 9, 0);
      dl->AddCircleFilled(ImVec2(cx + 2, cy), 3.5f, colour, 16);
      break;
    case 4:  // chat
      rect(-8, -6.5f, 8, 4.5f, 3, colour);
      line(-3, 5, -6, 9);
      break;
    case 5:  // file transfer
      rect(-8, -4.5f, 8, 6.5f, 1.5f, colour);
      line(-8, -4.5f, -2, -4.5f);
      break;
    case 6:  // text input
      rect(-9, -6, 9, 6, 2, colour);
      for (float x : {-5.0f, -1.5f, 2.0f, 5.5f}) {
        dl->AddCircleFilled(ImVec2(cx + x, cy - 2), 0.9f, colour, 8);
      }
      line(-4, 2.5f, 4, 2.5f);
      break;
    case 7: {  // back
      const ImVec2 pts[3] = {ImVec2(cx + 3, cy - 6), ImVec2(cx - 3.5f, cy), ImVec2(cx + 3, cy + 6)};
      dl->AddPolyline(pts, 3, colour, 0, kGlyphStroke);
      break;
    }
    case 8:  // home
      dl->AddCircle(ImVec2(cx, cy), 6, colour, 24, kGlyphStroke);
      break;
    case 9:  // recent apps
      rect(-7, -6.5f, 7, 6.5f, 3, colour);
      for (float x : {-3.0f, 0.0f, 3.0f}) line(x, -3, x, 3);
      break;
    default:
      break;
  }
}

void paint_file_glyph(ImDrawList* dl, float cx, float cy, float size) {
  // A page 0.74 by 0.92 of size, with a triangle in its top-right corner whose legs are 34% of the
  // page width.
  const float w = 0.74f * size, h = 0.92f * size;
  const ImVec2 min(cx - w / 2, cy - h / 2), max(cx + w / 2, cy + h / 2);
  dl->AddRectFilled(min, max, rgba(230, 233, 239), 1.5f);
  const float k = w * 0.34f;
  dl->AddTriangleFilled(ImVec2(max.x - k, min.y), ImVec2(max.x, min.y + k),
                        ImVec2(max.x - k, min.y + k), rgba(182, 188, 200));
}

void paint_folder_glyph(ImDrawList* dl, float cx, float cy) {
  // A darker tab at the top left, then the body below it overlapping the tab's lower part.
  dl->AddRectFilled(ImVec2(cx - 9, cy - 7.02f), ImVec2(cx - 9 + 8.1f, cy - 7.02f + 4.212f),
                    rgba(207, 159, 58), 2.0f);
  dl->AddRectFilled(ImVec2(cx - 9, cy - 4.4928f), ImVec2(cx + 9, cy - 4.4928f + 11.5128f),
                    rgba(232, 183, 74), 2.5f);
}

void paint_monitor_thumb(ImDrawList* dl, const TextureInfo* texture, ImVec2 min, ImVec2 max) {
  if (!texture) {
    dl->AddRectFilled(min, max, SURFACE, 4.0f);
    paint_text_centred(dl, min, max, "미리보기 불러오는 중…", 12.0f, TEXT_MUTED);
    return;
  }
  dl->AddRectFilled(min, max, BLACK, 4.0f);
  const float tw = static_cast<float>(texture->width), th = static_cast<float>(texture->height);
  const float rw = max.x - min.x, rh = max.y - min.y;
  // The fit scale keeps the texture's aspect: 1920x1080 in a 320x240 box gives min(0.1667, 0.2222)
  // = 0.1667, i.e. 320x180 with 30-point bars above and below. A zero dimension gives scale 1 and
  // an empty image that is not drawn.
  const float s = (tw == 0 || th == 0) ? 1.0f : std::min(rw / tw, rh / th);
  const ImVec2 size(tw * s, th * s);
  const ImVec2 at(min.x + (rw - size.x) / 2, min.y + (rh - size.y) / 2);
  if (size.x > 0 && size.y > 0) {
    dl->AddImage(texture->id, at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                 WHITE);
  }
}

float monitor_aspect(const UiState& ui, std::uint8_t index, std::uint16_t width,
                     std::uint16_t height) {
  const auto it = ui.monitor_thumbs.find(index);
  // The thumbnail texture's height/width comes first, then the given width and height (1280x1024
  // gives 0.8), then 0.5625 when both are missing or zero.
  if (it != ui.monitor_thumbs.end() && it->second.texture && it->second.texture->width > 0) {
    return static_cast<float>(it->second.texture->height) /
           static_cast<float>(it->second.texture->width);
  }
  if (width != 0 && height != 0) return static_cast<float>(height) / static_cast<float>(width);
  return 0.5625f;
}

std::array<ImVec2, 9> sweep_points(float cx, float cy, float radius, float start_deg,
                                   float end_deg) {
  std::array<ImVec2, 9> pts;
  // Nine points for i = 0 to 8, so both ends of the arc are included; angles are degrees turned
  // into radians, and with y growing downwards on screen, growing angles turn clockwise.
  for (int i = 0; i <= 8; ++i) {
    const float a = (start_deg + (end_deg - start_deg) * static_cast<float>(i) / 8.0f) *
                    std::numbers::pi_v<float> / 180.0f;
    pts[i] = ImVec2(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
  return pts;
}

}  // namespace quonvel::viewer::gui
