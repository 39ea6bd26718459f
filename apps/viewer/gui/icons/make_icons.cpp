// Draws the viewer's icon artwork and writes it as PNG files: black shapes on a transparent
// background (the viewer keeps only the alpha). Run by hand after changing a drawing:
//   viewer_make_icons <folder>   (e.g. apps/viewer/gui/icons)
// Shapes are given in a unit square and rasterised with 4x4 supersampling.

#include <png.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A point in the unit square, with y growing downwards as in the image rows.
struct P {
  double x, y;
};

using Inside = std::function<bool(P)>;
// Ops are applied in order to each sample, and the last op whose shape contains it decides, so an
// erase op cuts earlier paint and later paint covers it again.
struct Op {
  Inside inside;
  bool paint;  // false: erase what earlier ops painted
};

// Projects p onto segment ab, with t clamped to [0, 1]. A zero-length segment measures to a. E.g.
// a=(0,0), b=(1,0), p=(2,1): t=2 is clamped to 1, giving hypot(1,1) ≈ 1.414.
double seg_dist(P p, P a, P b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Signed distance to a rounded rectangle (negative inside).
double rrect_sd(P p, double x0, double y0, double x1, double y1, double r) {
  // The box is shrunk by r, q is how far p lies beyond the inner box on each axis, and subtracting
  // r rounds the corners. E.g. box 0..1 with r=0.1 at the centre: q=(-0.4,-0.4), giving 0 + (-0.4)
  // - 0.1 = -0.5, the distance to the nearest edge.
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const double hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
  const double qx = std::fabs(p.x - cx) - hx, qy = std::fabs(p.y - cy) - hy;
  return std::hypot(std::fmax(qx, 0), std::fmax(qy, 0)) + std::fmin(std::fmax(qx, qy), 0) - r;
}

// A stroke of width w: every point within w/2 of the segment.
Inside line(P a, P b, double w) {
  return [=](P p) { return seg_dist(p, a, b) <= w / 2; };
}
// Consecutive points are joined. Fewer than two points give nothing.
Inside polyline(std::vector<P> pts, double w) {
  return [=](P p) {
    for (std::size_t i = 1; i < pts.size(); ++i) {
      if (seg_dist(p, pts[i - 1], pts[i]) <= w / 2) return true;
    }
    return false;
  };
}
// A band of width w centred on the rounded rectangle's outline, half inside and half outside.
Inside rect_stroke(double x0, double y0, double x1, double y1, double r, double w) {
  return [=](P p) { return std::fabs(rrect_sd(p, x0, y0, x1, y1, r)) <= w / 2; };
}
Inside rect_fill(double x0, double y0, double x1, double y1, double r) {
  return [=](P p) { return rrect_sd(p, x0, y0, x1, y1, r) <= 0; };
}
// A filled circle, edge included.
Inside disc(P c, double r) {
  return [=](P p) { return std::hypot(p.x - c.x, p.y - c.y) <= r; };
}
// A ring between two angles (degrees, 0 = right, growing clockwise on screen).
Inside arc(P c, double r, double w, double a0, double a1) {
  // The ring is w thick around radius r. Because y points down, the atan2 angle grows clockwise;
  // it is wrapped to [0, 360) and kept when it lies in [a0, a1], so 0..360 is a full ring and a
  // span across 0° cannot be given.
  return [=](P p) {
    if (std::fabs(std::hypot(p.x - c.x, p.y - c.y) - r) > w / 2) return false;
    double a = std::atan2(p.y - c.y, p.x - c.x) * 180 / std::numbers::pi;
    if (a < 0) a += 360;
    return a >= a0 && a <= a1;
  };
}
// Even-odd ray casting. j starts at the last vertex, so the closing edge is tested. The straddle
// test before the division keeps the divisor from being zero.
Inside polygon(std::vector<P> pts) {
  return [=](P p) {
    bool in = false;
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      if ((pts[i].y > p.y) != (pts[j].y > p.y) &&
          p.x < (pts[j].x - pts[i].x) * (p.y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x) {
        in = !in;
      }
    }
    return in;
  };
}
// Repeats the first point so the polyline also draws the closing edge.
Inside closed(std::vector<P> pts, double w) {
  pts.push_back(pts.front());
  return polyline(pts, w);
}

// Ten vertices, 36° apart, alternating outer and inner radius and starting at -90°, which points
// straight up on a y-down image.
std::vector<P> star(P c, double r_out, double r_in) {
  std::vector<P> pts;
  for (int i = 0; i < 10; ++i) {
    const double a = (-90 + i * 36) * std::numbers::pi / 180;
    const double r = i % 2 == 0 ? r_out : r_in;
    pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return pts;
}

// Writes a size × size RGBA PNG whose colour stays black and whose alpha is the shapes' coverage.
bool write_png(const std::string& path, int size, const std::vector<Op>& ops) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  constexpr int kSub = 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // Sample centres sit at (sx + 0.5)/4 inside the pixel, then are scaled into the unit
          // square.
          const P p{(x + (sx + 0.5) / kSub) / size, (y + (sy + 0.5) / kSub) / size};
          bool on = false;
          for (const auto& op : ops) {
            if (op.inside(p)) on = op.paint;
          }
          covered += on ? 1 : 0;
        }
      }
      // Coverage out of 16 samples is rounded to 0..255, e.g. 8 covered gives (2040 + 8) / 16 =
      // 128.
      rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] =
          static_cast<unsigned char>((covered * 255 + kSub * kSub / 2) / (kSub * kSub));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back here, where the structs are freed and the file closed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y)
    png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * size * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The close result counts, so a failed final flush is reported as a failure.
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the files go to the current directory.
  const std::string dir = argc > 1 ? argv[1] : ".";
  const double w = 0.075;  // stroke width of the large icons
  const double ws = 0.09;  // of the small ones, which must survive 32 pixels

  // size is the pixel side of the written square. Shapes are drawn in the unit square, so the same
  // drawing fits any size.
  struct Icon {
    const char* name;
    int size;
    std::vector<Op> ops;
  };
  const std::vector<Icon> icons = {
      {"tool_control",
       32,  // a computer mouse
       {{rect_stroke(0.28, 0.1, 0.72, 0.9, 0.22, ws), true},
        {line({0.5, 0.12}, {0.5, 0.42}, ws), true},
        {line({0.3, 0.42}, {0.7, 0.42}, ws), true}}},
      {"tool_clipboard",
       32,  // a clipboard with check marks
       {{rect_stroke(0.18, 0.16, 0.82, 0.92, 0.08, ws), true},
        {rect_fill(0.36, 0.06, 0.64, 0.24, 0.04), true},
        {polyline({{0.32, 0.5}, {0.44, 0.62}, {0.68, 0.38}}, ws), true},
        {polyline({{0.32, 0.74}, {0.44, 0.84}, {0.56, 0.72}}, ws), true}}},
      {"fm_up",
       512,  // an arrow pointing up
       {{line({0.5, 0.84}, {0.5, 0.2}, w * 1.2), true},
        {polyline({{0.24, 0.44}, {0.5, 0.18}, {0.76, 0.44}}, w * 1.2), true}}},
      {"fm_refresh",
       512,  // a circular arrow
       {{arc({0.5, 0.52}, 0.3, w, 0, 290), true},
        {polygon({{0.68, 0.1}, {0.84, 0.26}, {0.62, 0.33}}), true}}},
      {"fm_favorite",
       512,  // a bookmark with a star
       {{closed({{0.24, 0.1}, {0.76, 0.1}, {0.76, 0.9}, {0.5, 0.7}, {0.24, 0.9}}, w), true},
        {polygon(star({0.5, 0.42}, 0.17, 0.07)), true}}},
      {"fm_mkdir",
       512,  // a folder with a plus
       {{closed({{0.08, 0.2}, {0.38, 0.2}, {0.46, 0.3}, {0.92, 0.3}, {0.92, 0.84}, {0.08, 0.84}},
                w),
         true},
        {line({0.5, 0.44}, {0.5, 0.72}, w), true},
        {line({0.36, 0.58}, {0.64, 0.58}, w), true}}},
      {"fm_rename",
       512,  // a text field with a pen
       {{rect_stroke(0.06, 0.34, 0.7, 0.7, 0.06, w), true},
        {line({0.18, 0.44}, {0.18, 0.6}, w * 0.8), true},
        {rect_fill(0.6, 0.2, 0.96, 0.82, 0.0), false},
        {line({0.62, 0.86}, {0.9, 0.2}, w * 1.6), true},
        {polygon({{0.56, 0.98}, {0.58, 0.8}, {0.68, 0.86}}), true}}},
      {"fm_trash",
       512,  // a waste bin
       {{line({0.14, 0.24}, {0.86, 0.24}, w), true},
        {polyline({{0.38, 0.24}, {0.4, 0.1}, {0.6, 0.1}, {0.62, 0.24}}, w), true},
        {closed({{0.22, 0.28}, {0.78, 0.28}, {0.72, 0.92}, {0.28, 0.92}}, w), true},
        {line({0.4, 0.4}, {0.41, 0.8}, w * 0.8), true},
        {line({0.6, 0.4}, {0.59, 0.8}, w * 0.8), true}}},
      {"fm_copy",
       512,  // two overlapping squares
       {{rect_stroke(0.1, 0.1, 0.62, 0.62, 0.06, w), true},
        {rect_fill(0.34, 0.34, 0.9, 0.9, 0.08), false},
        {rect_stroke(0.38, 0.38, 0.9, 0.9, 0.06, w), true}}},
      {"fm_cut",
       512,  // scissors
       {{line({0.3, 0.1}, {0.62, 0.66}, w), true},
        {line({0.7, 0.1}, {0.38, 0.66}, w), true},
        {arc({0.3, 0.76}, 0.13, w, 0, 360), true},
        {arc({0.7, 0.76}, 0.13, w, 0, 360), true}}},
      {"fm_paste",
       512,  // a clipboard with a sheet
       {{rect_stroke(0.14, 0.14, 0.74, 0.9, 0.06, w), true},
        {rect_fill(0.3, 0.06, 0.58, 0.22, 0.04), true},
        {rect_fill(0.42, 0.4, 0.94, 0.96, 0.04), false},
        {rect_stroke(0.46, 0.44, 0.9, 0.92, 0.03, w), true},
        {line({0.56, 0.6}, {0.8, 0.6}, w * 0.7), true},
        {line({0.56, 0.76}, {0.8, 0.76}, w * 0.7), true}}},
  };
  // Stops at the first file that cannot be written and exits with 1.
  for (const auto& icon : icons) {
    const std::string path = dir + "/" + icon.name + ".png";
    if (!write_png(path, icon.size, icon.ops)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
