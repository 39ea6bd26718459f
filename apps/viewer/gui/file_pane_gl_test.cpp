// Both file-manager panes in the real window with the real fonts, saved as file_pane.png.

#include <gtest/gtest.h>
#include <imgui.h>

#include "viewer/gui/file_pane.h"
#include "viewer/gui/icons.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"

namespace quonvel::viewer::gui {
namespace {

class FilePaneGallery : public testing::GalleryTest {};

TEST_F(FilePaneGallery, BothPanes) {
  reopen(1180, 720);
  UiState ui = new_ui_state("", "");
  load_icons(ui, *runtime().textures, embedded_icon);
  ASSERT_TRUE(ui.fm_icons);
  auto& local = ui.local_pane;
  local.drives = {"/", "/media/me/USB 메모리", "/mnt/backup-disk-with-a-long-name"};
  local.drive_labels = {"로컬 디스크", "USB 메모리", "backup-disk-with-a-long-name"};
  local.path = "/media/me/USB 메모리";
  local.listing = {{"문서", 0, 1709812800, true},
                   {"사진 2024", 0, 1709856000, true},
                   {"보고서.pdf", 2'400'000, 1709812800, false},
                   {"notes.txt", 1023, 1709769600, false},
                   {"영상.mp4", 3ull << 30, 1709856300, false}};
  local.listing_path = local.path;
  local.selection = {"보고서.pdf"};
  auto& remote = ui.remote_pane;
  remote.drives = {"C:\\", "D:\\"};
  remote.path = "C:\\Users\\tester";
  remote.listing = {{"Desktop", 0, 1709812800, true},
                    {"Downloads", 0, 1709812800, true},
                    {"readme.txt", 1536, 1709812800, false}};
  remote.listing_path = remote.path;
  ui.active_pane = 0;
  frame(
      [&] {
        draw_file_pane(ui, Rect{0, 0, 590, 720}, false);
        draw_file_pane(ui, Rect{590, 0, 1180, 720}, true);
      },
      "file_pane.png");
  // The panel beside the title, the selected row (third row), the selected drive card (second
  // card, 72 high), and the disabled paste button's card fill.
  EXPECT_TRUE(probe(300, 16, PANEL_BG));
  const float row2 = 99 + 25 + 2 * 35 + 4;
  EXPECT_TRUE(probe(400, row2, rgba(18, 65, 103), 3));        // 35 % accent over the card colour
  EXPECT_TRUE(probe(24, 36 + 80 + 14, rgba(19, 60, 95), 3));  // 30 % accent over the card
  EXPECT_TRUE(probe(102 + 84 + 62 + 2, 65 + 1.5f + 2, CARD, 2));
  // The remote pane's green dot.
  EXPECT_TRUE(probe(590 + 3 + 8 + 5, 18, GREEN, 40));
}

// A folder of 10,000 rows scrolled to its last row (the current entry): the rows in view, their
// dates and sizes, the selected last row, the scroll bar at the bottom. Saved as
// file_pane_large.png.
TEST_F(FilePaneGallery, ALargeFolderAtItsEnd) {
  reopen(1180, 720);
  UiState ui = new_ui_state("", "");
  load_icons(ui, *runtime().textures, embedded_icon);
  auto& local = ui.local_pane;
  local.drives = {"/"};
  local.drive_labels = {"로컬 디스크"};
  local.path = "/home/me/photos";
  for (int i = 0; i < 10'000; ++i) {
    local.listing.push_back({"IMG_" + std::to_string(10'000 + i) + ".jpg",
                             2'000'000u + static_cast<std::uint64_t>(i) * 512,
                             1709812800u + static_cast<std::uint64_t>(i) * 60, false});
  }
  local.listing_path = local.path;
  local.selection = {"IMG_19999.jpg"};
  ui.active_pane = 0;
  ui.pane_scroll_request = 0;
  frame([&] { draw_file_pane(ui, Rect{0, 0, 590, 720}, false); }, "file_pane_large.png", true, 3);
  EXPECT_EQ(ui.pane_scroll_request, 2);
  // The last row is in view at the list's bottom with the selection's fill.
  EXPECT_TRUE(probe(400, 720 - 3 - 20, rgba(18, 65, 103), 3));
}

}  // namespace
}  // namespace quonvel::viewer::gui
