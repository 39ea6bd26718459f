#pragma once
// The interface fonts loaded (from the cache file, or baked) on a thread of their own. The
// program starts the load first thing, so that it runs beside SDL's start and the window's
// making; GuiHost::create takes the result, or loads the fonts itself when nothing was started
// for its options.

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "viewer/gui/fonts.h"

struct ImFontAtlas;

namespace quonvel::viewer::gui {

// ImGui's allocator: the context that takes the atlas over frees it with IM_DELETE.
struct AtlasDelete {
  void operator()(ImFontAtlas* a) const;
};

// An atlas built before any ImGui context exists, with its fonts.
struct LoadedFonts {
  std::unique_ptr<ImFontAtlas, AtlasDelete> atlas;
  FontSet set;
  bool ok = false;
  std::chrono::milliseconds took{0};
};

// Loads the fonts on the calling thread; `may_save` as FontSet::load has it.
LoadedFonts load_fonts(const FontOptions& options, const std::function<bool()>& may_save = {});

class FontPreload {
 public:
  // Starts loading on a thread of its own. No ImGui context may be made until take() returned
  // (ImGui's allocation counters are not meant for two threads). When `writes_allowed` is
  // given, a baked atlas is written to the cache file only once it holds true.
  explicit FontPreload(FontOptions options, std::shared_future<bool> writes_allowed = {});
  // Waits for a load that was never taken.
  ~FontPreload();
  FontPreload(const FontPreload&) = delete;
  FontPreload& operator=(const FontPreload&) = delete;

  const FontOptions& options() const { return options_; }
  // Waits for the load and hands it over; once only.
  LoadedFonts take();
  bool taken() const { return !result_.valid(); }

 private:
  FontOptions options_;
  std::future<LoadedFonts> result_;
};

}  // namespace quonvel::viewer::gui
