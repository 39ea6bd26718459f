#include "viewer/gpu/draw_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quonvel::viewer::gpu {

namespace {

// The scissor ImGui's GL backend sets for a command (its own arithmetic, float to int as it
// truncates), turned to rows from the top; empty when the backend skips the command.
PixelRect backend_scissor(const ImVec4& clip, const ImDrawData& d) {
  const ImVec2 off = d.DisplayPos, scale = d.FramebufferScale;
  const int fb_h = static_cast<int>(d.DisplaySize.y * scale.y);
  const ImVec2 lo((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
  const ImVec2 hi((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
  if (hi.x <= lo.x || hi.y <= lo.y) return {};
  const int x = static_cast<int>(lo.x);
  const int y = static_cast<int>(static_cast<float>(fb_h) - hi.y);
  const int w = static_cast<int>(hi.x - lo.x);
  const int h = static_cast<int>(hi.y - lo.y);
  return {x, fb_h - y - h, x + w, fb_h - y};
}

bool whole(float v) { return std::floor(v) == v && std::fabs(v) < (1 << 20); }

}  // namespace

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                    std::min(a.y1, b.y1)};
  return r.empty() ? PixelRect{} : r;
}

PixelRect inner_pixels(float x0, float y0, float x1, float y1) {
  const PixelRect r{static_cast<int>(std::ceil(x0)), static_cast<int>(std::ceil(y0)),
                    static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1))};
  return r.empty() ? PixelRect{} : r;
}

std::vector<PixelRect> outside(const PixelRect& a, const PixelRect& hole) {
  if (a.empty()) return {};
  const PixelRect h = intersect(a, hole);
  if (h.empty()) return {a};
  const PixelRect bands[] = {{a.x0, a.y0, a.x1, h.y0},
                             {a.x0, h.y1, a.x1, a.y1},
                             {a.x0, h.y0, h.x0, h.y1},
                             {h.x1, h.y0, a.x1, h.y1}};
  std::vector<PixelRect> out;
  for (const PixelRect& b : bands) {
    if (!b.empty()) out.push_back(b);
  }
  return out;
}

bool GuiTriangles::capture(const ImDrawData* draw) {
  tris_.clear();
  comparable_ = true;
  if (draw == nullptr) return true;
  // Pixel rectangles map back to clip rectangles exactly only at one pixel a point and a
  // whole-pixel origin (what the viewer's window uses).
  if (draw->FramebufferScale.x != 1 || draw->FramebufferScale.y != 1 ||
      !whole(draw->DisplayPos.x) || !whole(draw->DisplayPos.y)) {
    comparable_ = false;
    return false;
  }
  const ImVec2 off = draw->DisplayPos;
  tris_.reserve(static_cast<std::size_t>(draw->TotalIdxCount / 3));
  for (int l = 0; l < draw->CmdListsCount; ++l) {
    const ImDrawList& list = *draw->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        comparable_ = false;
        tris_.clear();
        return false;
      }
      const PixelRect clip = backend_scissor(cmd.ClipRect, *draw);
      if (clip.empty()) continue;  // the backend draws nothing of it
      for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
        Tri t;
        for (int k = 0; k < 3; ++k) {
          t.v[k] = list.VtxBuffer[static_cast<int>(cmd.VtxOffset +
                                                   list.IdxBuffer[cmd.IdxOffset + e + k])];
          t.v[k].pos.x -= off.x;
          t.v[k].pos.y -= off.y;
        }
        t.texture = cmd.TextureId;
        t.clip = clip;
        tris_.push_back(t);
      }
    }
  }
  return true;
}

bool GuiTriangles::same(const Tri& a, const Tri& b) {
  return a.texture == b.texture && a.clip == b.clip && std::memcmp(a.v, b.v, sizeof a.v) == 0;
}

PixelRect GuiTriangles::bounds(const Tri& t) {
  float x0 = t.v[0].pos.x, x1 = x0, y0 = t.v[0].pos.y, y1 = y0;
  for (int k = 1; k < 3; ++k) {
    x0 = std::min(x0, t.v[k].pos.x);
    x1 = std::max(x1, t.v[k].pos.x);
    y0 = std::min(y0, t.v[k].pos.y);
    y1 = std::max(y1, t.v[k].pos.y);
  }
  if (!(x0 == x0 && y0 == y0 && x1 == x1 && y1 == y1)) return t.clip;  // NaN: anywhere in it
  // A pixel is drawn when its centre lies in the triangle; one pixel more on every side
  // leaves room for the rasteriser's snapping of vertices to its sub-pixel grid.
  const float lim = 1 << 20;
  auto lo = [&](float v) { return static_cast<int>(std::floor(std::clamp(v, -lim, lim))) - 1; };
  auto hi = [&](float v) { return static_cast<int>(std::ceil(std::clamp(v, -lim, lim))) + 1; };
  return intersect({lo(x0), lo(y0), hi(x1), hi(y1)}, t.clip);
}

std::optional<PixelRect> changed_area(const GuiTriangles& before, const GuiTriangles& now) {
  if (!before.comparable_ || !now.comparable_) return std::nullopt;
  const auto& a = before.tris_;
  const auto& b = now.tris_;
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t head = 0;
  while (head < common && GuiTriangles::same(a[head], b[head])) ++head;
  std::size_t tail = 0;
  while (tail < common - head &&
         GuiTriangles::same(a[a.size() - 1 - tail], b[b.size() - 1 - tail])) {
    ++tail;
  }
  PixelRect area;
  for (std::size_t i = head; i < a.size() - tail; ++i) {
    area = unite(area, GuiTriangles::bounds(a[i]));
  }
  for (std::size_t i = head; i < b.size() - tail; ++i) {
    area = unite(area, GuiTriangles::bounds(b[i]));
  }
  return area;
}

ScopedClipToArea::ScopedClipToArea(ImDrawData* draw, const PixelRect& area) : draw_(draw) {
  if (draw_ == nullptr) return;
  const ImVec2 off = draw_->DisplayPos;
  for (int l = 0; l < draw_->CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : draw_->CmdLists[l]->CmdBuffer) {
      saved_.push_back(cmd.ClipRect);
      const PixelRect r = intersect(backend_scissor(cmd.ClipRect, *draw_), area);
      // Whole numbers at scale one: the backend's arithmetic gives back exactly `r`, and an
      // empty `r` makes it skip the command.
      cmd.ClipRect = ImVec4(static_cast<float>(r.x0) + off.x, static_cast<float>(r.y0) + off.y,
                            static_cast<float>(r.x1) + off.x, static_cast<float>(r.y1) + off.y);
    }
  }
}

ScopedClipToArea::~ScopedClipToArea() {
  if (draw_ == nullptr) return;
  std::size_t i = 0;
  for (int l = 0; l < draw_->CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : draw_->CmdLists[l]->CmdBuffer) cmd.ClipRect = saved_[i++];
  }
}

}  // namespace quonvel::viewer::gpu
