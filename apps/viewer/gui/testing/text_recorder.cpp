/*
 * Queries over what a TextRecorder collected in a pass. find returns a copy of the first exact
 * match, has_tooltip looks through the tooltip strings, and dump lists painted texts and then
 * tooltips, one per line.
 */
#include "viewer/gui/testing/text_recorder.h"

#include <algorithm>

namespace quonvel::viewer::gui::testing {

std::optional<PaintedText> TextRecorder::find(std::string_view text) const {
  const auto it = std::find_if(texts_.begin(), texts_.end(),
                               [&](const PaintedText& t) { return t.text == text; });
  if (it == texts_.end()) return std::nullopt;
  return *it;
}

bool TextRecorder::has_tooltip(std::string_view text) const {
  return std::find(tooltips_.begin(), tooltips_.end(), text) != tooltips_.end();
}

std::string TextRecorder::dump() const {
  std::string out;
  for (const auto& t : texts_) out += t.text + "\n";
  for (const auto& t : tooltips_) out += "[tooltip] " + t + "\n";
  return out;
}

}  // namespace quonvel::viewer::gui::testing
