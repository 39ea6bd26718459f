// The whole screen gallery: every screen of the App and every layer of the session overlay
// must show in at least one PNG the window tests saved, and the contact sheet of all of them is
// written beside index.html. Run as the test viewer_gallery_index, after every window test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "viewer/app/event_loop.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/screens/backdrops.h"
#include "viewer/screens/file_dialogs.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::app {
namespace {

template <std::size_t... I>
std::vector<std::string> screen_lines(std::index_sequence<I...>) {
  std::vector<std::string> lines;
  (
      [&] {
        ScreenState s;
        s.value.emplace<I>();
        lines.push_back(std::string("screen ") + screen_name(s));
      }(),
      ...);
  return lines;
}

// What the gallery must show between all its PNGs.
std::vector<std::string> required_lines() {
  auto lines = screen_lines(std::make_index_sequence<std::variant_size_v<ScreenState::Value>>());
  auto layer = [&](std::string_view id) { lines.push_back("layer " + std::string(id)); };
  for (const auto& l : screens::kSessionLayers) {
    if (l.id == "fm_dialogs") {
      for (const auto& d : screens::kFileDialogs) {
        layer(d.scrim);
        layer(d.title);
      }
    } else {
      layer(l.id);
    }
  }
  for (const auto& b : screens::kBackdrops) layer(b.id);
  return lines;
}

TEST(GalleryIndex, EveryScreenAndLayerShowsAndTheContactSheetIsWritten) {
  if (!std::getenv("QUONVEL_GALLERY_INDEX")) {
    GTEST_SKIP() << "checked by the test viewer_gallery_index, after the window tests";
  }
  const auto dir = gui::testing::gallery_dir();
  const auto shows = gui::testing::read_gallery_shows(dir);
  ASSERT_FALSE(shows.empty()) << "no PNG in " << dir;
  std::set<std::string> seen;
  for (const auto& [png, lines] : shows) seen.insert(lines.begin(), lines.end());
  std::string missing;
  for (const auto& line : required_lines()) {
    if (!seen.contains(line)) missing += "\n  " + line;
  }
  EXPECT_TRUE(missing.empty()) << "shown in no PNG of " << dir << ":" << missing;
  EXPECT_EQ(gui::testing::write_contact_sheet(dir), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "index.html"));
}

}  // namespace
}  // namespace quonvel::viewer::app
