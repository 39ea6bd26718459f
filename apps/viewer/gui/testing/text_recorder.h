#pragma once
// Records what a pass painted as text and which tooltips it showed, so screen tests can check
// texts and their colours as values rather than as pixels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/gui/runtime.h"

namespace quonvel::viewer::gui::testing {

class TextRecorder final : public TextSink {
 public:
  void painted(const PaintedText& text) override { texts_.push_back(text); }
  void tooltip(std::string_view text) override { tooltips_.emplace_back(text); }
  void clear() {
    texts_.clear();
    tooltips_.clear();
  }

  const std::vector<PaintedText>& texts() const { return texts_; }
  const std::vector<std::string>& tooltips() const { return tooltips_; }
  // The first painted text equal to `text`.
  std::optional<PaintedText> find(std::string_view text) const;
  bool painted(std::string_view text) const { return find(text).has_value(); }
  bool has_tooltip(std::string_view text) const;
  // Every painted text, one a line (for failure messages).
  std::string dump() const;

 private:
  std::vector<PaintedText> texts_;
  std::vector<std::string> tooltips_;
};

}  // namespace quonvel::viewer::gui::testing
