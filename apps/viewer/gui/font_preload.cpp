#include "viewer/gui/font_preload.h"

#include <imgui.h>

#include <cstdio>
#include <utility>

namespace quonvel::viewer::gui {

void AtlasDelete::operator()(ImFontAtlas* a) const { IM_DELETE(a); }

LoadedFonts load_fonts(const FontOptions& options) {
  const auto t0 = std::chrono::steady_clock::now();
  LoadedFonts out;
  out.atlas.reset(IM_NEW(ImFontAtlas)());
  out.ok = out.set.load(*out.atlas, options, stderr);
  out.took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return out;
}

FontPreload::FontPreload(FontOptions options)
    : options_(std::move(options)),
      result_(std::async(std::launch::async, load_fonts, std::cref(options_))) {}

FontPreload::~FontPreload() {
  if (result_.valid()) result_.wait();
}

LoadedFonts FontPreload::take() { return result_.get(); }

}  // namespace quonvel::viewer::gui
