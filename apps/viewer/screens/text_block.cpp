#include "viewer/screens/text_block.h"

#include <algorithm>

#include "viewer/gui/paint.h"
#include "viewer/gui/runtime.h"

namespace quonvel::viewer::screens {

using namespace gui;

std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width) {
  ImFont* font = runtime().fonts.font(size);
  const float scale = size / font->FontSize;
  std::vector<std::string_view> lines;
  const char* s = text.data();
  const char* end = text.data() + text.size();
  while (s < end) {
    const char* nl = std::find(s, end, '\n');
    const char* line_end = nl;
    const char* wrap = font->CalcWordWrapPositionA(scale, s, nl, std::max(width, 1.0f));
    if (wrap < nl && wrap > s) line_end = wrap;
    lines.emplace_back(s, line_end - s);
    s = line_end;
    if (s == nl) {
      ++s;
    } else {
      while (s < end && *s == ' ') ++s;
    }
  }
  return lines;
}

ImVec2 wrapped_size(std::string_view text, float size, float width) {
  const float line_h = text_size("A", size).y;
  ImVec2 out(0, 0);
  for (std::string_view line : wrap_lines(text, size, width)) {
    out.x = std::max(out.x, text_width(line, size));
    out.y += line_h;
  }
  return out;
}

void wrapped_text(std::string_view text, float size, ImU32 colour, float width) {
  if (width <= 0) width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float line_h = text_size("A", size).y;
  float height = 0;
  for (std::string_view line : wrap_lines(text, size, width)) {
    if (!line.empty()) paint_text(dl, ImVec2(pos.x, pos.y + height), line, size, colour);
    height += line_h;
  }
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace quonvel::viewer::screens
