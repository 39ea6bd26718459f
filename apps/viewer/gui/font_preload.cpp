/*
 * Loads the fonts into a new heap atlas and times the load, either on the caller's thread or on a
 * std::async thread. The preload turns an optional permission future into the may_save callback
 * that decides whether a baked atlas is written.
 */
#include "viewer/gui/font_preload.h"

#include <imgui.h>

#include <cstdio>
#include <utility>

namespace quonvel::viewer::gui {

// IM_DELETE pairs with the IM_NEW in load_fonts.
void AtlasDelete::operator()(ImFontAtlas* a) const { IM_DELETE(a); }

LoadedFonts load_fonts(const FontOptions& options, const std::function<bool()>& may_save) {
  const auto t0 = std::chrono::steady_clock::now();
  LoadedFonts out;
  out.atlas.reset(IM_NEW(ImFontAtlas)());
  out.ok = out.set.load(*out.atlas, options, stderr, may_save);
  out.took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return out;
}

FontPreload::FontPreload(FontOptions options, std::shared_future<bool> writes_allowed)
    : options_(std::move(options)),
      result_(std::async(std::launch::async, [this, allowed = std::move(writes_allowed)] {
        return load_fonts(options_, [&allowed] {
          // With no future given, writes are always allowed.
          if (!allowed.valid()) return true;
          try {
            // Blocks until an answer comes; a promise dropped unanswered makes get throw
            // future_error.
            return allowed.get();
          } catch (const std::future_error&) {
            return false;  // given up without an answer
          }
        });
      })) {}

FontPreload::~FontPreload() {
  // The task captures this, so the destructor waits for it before the members it reads are
  // destroyed.
  if (result_.valid()) result_.wait();
}

LoadedFonts FontPreload::take() { return result_.get(); }

}  // namespace quonvel::viewer::gui
