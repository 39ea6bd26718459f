// Text drawn below the size its font was baked at (the screens' 10.5 to 12.5 from the 13 baked)
// on the real window, GL renderer and fonts: every glyph must leave pixels, wherever between two
// pixels it falls. One-pixel stems (l, I, |) used to vanish: "Read-only file system" read
// "Read-on y fi e system" in the recording tab's status line.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"

namespace quonvel::viewer::gui {
namespace {

class SmallText : public testing::GalleryTest {
 protected:
  // The brightest red value in the box, of the last frame read back.
  int brightest(int x0, int y0, int x1, int y1) const {
    const auto size = host_->renderer().configured_size();
    int best = 0;
    for (int y = std::max(0, y0); y < std::min<int>(y1, size[1]); ++y) {
      for (int x = std::max(0, x0); x < std::min<int>(x1, size[0]); ++x) {
        best = std::max<int>(best, pixels_[(static_cast<std::size_t>(y) * size[0] + x) * 4]);
      }
    }
    return best;
  }
};

TEST_F(SmallText, EveryNarrowGlyphIsDrawnAtEverySizeAndPlace) {
  const float sizes[] = {10.5f, 11.5f, 12.0f, 12.5f, 13.0f};
  const char* glyphs[] = {"l", "I", "|", "i", "!"};
  constexpr int kSteps = 8;  // eighths of a pixel
  frame(
      [&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int s = 0; s < 5; ++s) {
          for (int g = 0; g < 5; ++g) {
            for (int k = 0; k < kSteps; ++k) {
              const float x = 40.0f + (g * kSteps + k) * 16.0f + static_cast<float>(k) / kSteps;
              paint_text(dl, ImVec2(x, 40.0f + s * 30.0f), glyphs[g], sizes[s], WHITE);
            }
          }
        }
        // The line the fault was seen in, to look at.
        paint_text(dl, ImVec2(40, 200),
                   "녹화 파일 쓰기에 실패해 녹화를 중단했습니다: Read-only file system", 11.5f,
                   ORANGE);
      },
      "small_text_glyphs.png");
  const int background = static_cast<int>(PANEL_BG & 0xff);
  for (int s = 0; s < 5; ++s) {
    for (int g = 0; g < 5; ++g) {
      for (int k = 0; k < kSteps; ++k) {
        const int x = 40 + (g * kSteps + k) * 16;
        const int y = 40 + s * 30;
        EXPECT_GT(brightest(x - 2, y - 2, x + 10, y + 20), background + 80)
            << "'" << glyphs[g] << "' at " << sizes[s] << " px, " << k << "/8 px right";
      }
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
