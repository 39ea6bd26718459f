#pragma once
// The area in which one GUI frame's drawing differs from the last one's, so a frame that changes
// only a little (a clock in the toolbar) is redrawn and shown only there. A frame is kept as its
// triangles in drawing order, each with the pixels its clip rectangle lets through; two frames
// draw the same pixel alike when the triangles over it are the same in the same order, so only
// the triangles between the frames' common beginning and common end can change a pixel.
// Main thread only (the frames come from ImGui's draw data).

#include <imgui.h>

#include <optional>
#include <vector>

namespace quonvel::viewer::gpu {

// Pixels [x0, x1) x [y0, y1) of the surface, rows counted from the top.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelRect&) const = default;
};

// The smallest rectangle holding both (an empty one adds nothing).
PixelRect unite(const PixelRect& a, const PixelRect& b);
PixelRect intersect(const PixelRect& a, const PixelRect& b);
// The whole pixels inside a rectangle given in pixels that may be fractional.
PixelRect inner_pixels(float x0, float y0, float x1, float y1);
// The parts of `a` outside `hole`: up to four bands (above, below, left, right) that do not
// overlap; `a` itself when the two do not meet, none when the hole covers it.
std::vector<PixelRect> outside(const PixelRect& a, const PixelRect& hole);

// One frame's GUI triangles on a surface of a given size.
class GuiTriangles {
 public:
  // Takes the triangles of `draw` (none when it is null). False when the frame cannot be compared
  // (a draw callback, or a scale or offset the pixel rectangles do not follow); the frame must
  // then be drawn whole.
  bool capture(const ImDrawData* draw);
  // Forgets the frame: it compares with none.
  void clear() {
    tris_.clear();
    comparable_ = false;
  }

  // The pixels in which this frame may differ from `before` (empty when none), or nothing when
  // either frame could not be compared.
  friend std::optional<PixelRect> changed_area(const GuiTriangles& before, const GuiTriangles& now);

 private:
  struct Tri {
    ImDrawVert v[3];
    ImTextureID texture;
    PixelRect clip;  // the scissor the GL backend sets for the triangle's command
  };
  static bool same(const Tri& a, const Tri& b);
  static PixelRect bounds(const Tri& t);

  std::vector<Tri> tris_;
  bool comparable_ = false;
};

// Narrows every command of `draw` to the pixels of `area` for one drawing through the GL backend,
// so each command's scissor is its own clip rectangle cut to the area; the clip rectangles are
// put back when this ends. `draw` must have been captured comparable.
class ScopedClipToArea {
 public:
  ScopedClipToArea(ImDrawData* draw, const PixelRect& area);
  ~ScopedClipToArea();
  ScopedClipToArea(const ScopedClipToArea&) = delete;
  ScopedClipToArea& operator=(const ScopedClipToArea&) = delete;

 private:
  ImDrawData* draw_;
  std::vector<ImVec4> saved_;
};

}  // namespace quonvel::viewer::gpu
