// The file manager, each of its dialogs and the quick-drop panel on the real window, GL
// renderer and fonts under Xvfb, over a synthetic remote picture. Every frame is saved as a PNG
// beside the test binary (listed in its index.html) and probed for the palette.

#include <gtest/gtest.h>
#include <imgui.h>

#include "viewer/gpu/frame_math.h"
#include "viewer/gpu/testing/shown_pixels.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/testing/text_recorder.h"
#include "viewer/screens/file_dialogs.h"
#include "viewer/screens/session_preview.h"
#include "viewer/screens/session_ui.h"
#include "viewer/screens/testing/screen_test.h"

namespace quonvel::viewer::screens {
namespace {

using gui::UiState;

class FileGallery : public gui::testing::GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    if (HasFatalFailure()) return;
    runtime().text_sink = &texts_;
    reopen(1500, 900);
    SDL_WarpMouseInWindow(host_->window(), 1495, 895);  // off every button
    ui_ = gui::new_ui_state("local", "");
    const auto switches = read_preview_switches([](std::string_view name) {
      return name == "QUONVEL_VIEW_PREVIEW" ? std::optional<std::string>("file") : std::nullopt;
    });
    apply_session_preview(ui_, *switches, runtime().clock->steady_now());
  }

  void picture_frame(const std::string& png, int passes = 3) {
    const auto [sw, sh] = host_->renderer().configured_size();
    const std::uint32_t fw = 320, fh = 180;
    std::vector<std::uint8_t> nv12(gpu::nv12_size(fw, fh), 128);
    for (std::uint32_t y = 0; y < fh; ++y) {
      std::fill_n(nv12.begin() + y * fw, fw, static_cast<std::uint8_t>(70 + (y / 30) * 20));
    }
    const std::uint32_t top = ui_.fullscreen ? 0 : 44;
    ui_.video_rect =
        gui::Rect{0, static_cast<float>(top), static_cast<float>(sw), static_cast<float>(sh)};
    gpu::SessionFrameInputs in;
    in.geom = {0, top, sw, sh - top, 0, 0, 1, 1};
    in.frame_width = fw;
    in.frame_height = fh;
    in.frame_bytes = std::span<const std::uint8_t>(nv12);
    in.new_frame = true;
    for (int i = 0; i < passes; ++i) {
      texts_.clear();
      in.gui = gui_pass([&] { draw_session_ui(ui_); });
      host_->renderer().render_session_frame(in);
    }
    shows_ = {"screen Session"};
    if (!ui_.fullscreen) shows_.push_back("layer qv_win_border");
    if (!png.empty()) save(png);
  }

  gui::testing::TextRecorder texts_;
  UiState ui_;
};

TEST_F(FileGallery, WindowWithBothPanesAndATransfer) {
  picture_frame("file_manager.png");
  ASSERT_TRUE(window_present("파일 전송"));
  // Centred: (1500 - 1180) / 2, (900 - 720) / 2.
  const float l = 160, t = 90, r = l + 1180, b = t + 720;
  EXPECT_TRUE(texts_.painted("파일 전송  —  OPERATOR-PC"));
  EXPECT_TRUE(texts_.painted("전송 중 1/2"));
  EXPECT_TRUE(texts_.painted("printer-driver-x64.zip"));
  EXPECT_TRUE(texts_.painted("62%"));
  EXPECT_TRUE(texts_.painted("보내기") && texts_.painted("받기"));
  // The bar: accent up to 62 % of the track, the field colour after it.
  const float track_l = r - 352, track_w = 220, cy = b - 28;
  EXPECT_TRUE(probe(track_l + track_w * 0.55f, cy, gui::ACCENT));
  EXPECT_TRUE(probe(track_l + track_w * 0.70f, cy, gui::FIELD));
  // The title strip, the body and the bottom bar.
  EXPECT_TRUE(probe(l + 600, t + 10, gui::SURFACE));
  EXPECT_TRUE(probe(l + 14 + 200, b - 62, gui::PANEL_BG));
  // The send button is enabled (a local file selected, a remote folder shown), the receive
  // button is not (nothing selected on the remote side).
  const float col = (l + 14 + (1180 - 28 - 78) / 2.0f) + 39;
  const float send_top = (t + 50 + 105 + (b - 68)) / 2 - 55;
  EXPECT_TRUE(probe(col - 20, send_top + 4, gui::ACCENT));
  EXPECT_TRUE(probe(col - 20, send_top + 62 + 4, gui::DISABLED_FILL));
  // The backdrop darkens the toolbar.
  EXPECT_FALSE(probe(1500 - 240, 4, gui::SURFACE));
}

// With a window open over the dimmed picture (the file manager, the settings, or both), a new
// picture is drawn and shown only around the opaque window, and what the window shows equals a
// whole repaint after every picture: nothing of the picture is left stale around the window, and
// nothing of it shows through the window's body.
TEST_F(FileGallery, NewPicturesAroundTheWindowEqualAWholeRepaint) {
  gpu::Renderer& r = host_->renderer();
  r.set_present_hook(nullptr);  // the window keeps what it was shown
  ASSERT_TRUE(r.shows_parts());
  const auto [sw, sh] = r.configured_size();
  const std::uint32_t fw = 320, fh = 180;
  std::vector<std::uint8_t> pictures[2];
  for (int k = 0; k < 2; ++k) {
    pictures[k].assign(gpu::nv12_size(fw, fh), 128);
    for (std::uint32_t y = 0; y < fh; ++y) {
      std::fill_n(pictures[k].begin() + y * fw, fw,
                  static_cast<std::uint8_t>(60 + ((y / 20 + k) % 2) * 120));
    }
  }
  gpu::SessionFrameInputs in;
  in.geom = {0, 44, sw, sh - 44, 0, 0, 1, 1};
  in.frame_width = fw;
  in.frame_height = fh;
  const struct {
    const char* what;
    bool files, settings;
  } cases[] = {{"file manager", true, false},
               {"file manager and settings", true, true},
               {"settings", false, true}};
  for (const auto& c : cases) {
    ui_.fm_open = c.files;
    ui_.settings_open = c.settings;
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(std::string(c.what) + ", picture " + std::to_string(i));
      in.gui = gui_pass([&] { draw_session_ui(ui_); });
      ASSERT_TRUE(ui_.opaque_cover);
      const gui::Rect& cover = *ui_.opaque_cover;
      in.covered = gpu::inner_pixels(cover.min_x, cover.min_y, cover.max_x, cover.max_y);
      in.frame_bytes = std::span<const std::uint8_t>(pictures[i % 2]);
      in.new_frame = true;
      r.render_session_frame(in);
      const std::vector<std::uint8_t> shown = gpu::testing::shown_pixels(host_->window());
      // Once the window's layout has settled, a new picture is drawn only around the window.
      if (i >= 3) {
        EXPECT_FALSE(r.last_drawn_parts().empty());
        for (const gpu::PixelRect& p : r.last_drawn_parts()) {
          EXPECT_TRUE(gpu::intersect(p, *in.covered).empty());
        }
      }
      in.new_frame = false;
      r.redraw_whole();
      r.render_session_frame(in);
      const std::vector<std::uint8_t> whole = gpu::testing::shown_pixels(host_->window());
      EXPECT_TRUE(gpu::testing::shows_a_picture(whole));
      ASSERT_EQ(shown.size(), whole.size());
      for (std::size_t p = 0; p < shown.size(); ++p) {
        if (shown[p] != whole[p]) {
          ADD_FAILURE() << "pixel (" << (p / 4) % sw << ", " << (p / 4) / sw
                        << ") differs from a whole repaint";
          break;
        }
      }
    }
  }
}

TEST_F(FileGallery, StatusLineAndTheLocalError) {
  ui_.transfer_progress.reset();
  ui_.transfer_status = "받기: 파일 2개(폴더 받기는 아직 미지원)";
  ui_.remote_pane.selection = {"주소록.csv"};
  picture_frame("file_manager_status.png");
  EXPECT_TRUE(texts_.painted("받기: 파일 2개(폴더 받기는 아직 미지원)"));
  ui_.transfer_status.clear();
  ui_.local_pane.error_text = "내 PC 오류: Permission denied";
  ui_.local_pane.path.clear();
  ui_.local_pane.listing.clear();
  picture_frame("file_manager_local_drives.png");
  EXPECT_TRUE(texts_.painted("내 PC 오류: Permission denied"));
}

TEST_F(FileGallery, EveryDialog) {
  ui_.transfer_progress.reset();
  struct Shot {
    const char* png;
    void (*set)(UiState&);
  };
  const Shot shots[] = {
      {"file_dialog_remote_new_folder.png",
       [](UiState& u) {
         u.remote_pane.dialog = 1;
         u.remote_pane.dialog_text = "새 폴더";
       }},
      {"file_dialog_remote_rename.png",
       [](UiState& u) {
         u.remote_pane.dialog = 2;
         u.remote_pane.dialog_text = u.remote_pane.dialog_subject = "주소록.csv";
       }},
      {"file_dialog_remote_delete.png",
       [](UiState& u) {
         u.remote_pane.selection = {"업무", "주소록.csv"};
         u.remote_pane.dialog = 3;
         u.remote_pane.dialog_subject = "2개 항목";
       }},
      {"file_dialog_local_new_folder.png",
       [](UiState& u) {
         u.local_pane.dialog = 1;
         u.local_pane.dialog_text = "받은 파일";
       }},
      {"file_dialog_local_rename.png",
       [](UiState& u) {
         u.local_pane.dialog = 2;
         u.local_pane.dialog_text = u.local_pane.dialog_subject = "readme.txt";
       }},
      {"file_dialog_local_delete.png",
       [](UiState& u) {
         u.local_pane.dialog = 3;
         u.local_pane.dialog_subject = "printer-driver-x64.zip";
       }},
      {"file_close_question.png",
       [](UiState& u) {
         u.transfer_progress = gui::TransferProgress{"업로드: a.zip", 0.3f};
         u.fm_close_confirm = true;
       }},
      {"file_overwrite_question.png",
       [](UiState& u) {
         u.pending_overwrite = gui::PendingOverwrite{
             {"견적서_2026.xlsx", "readme.txt", "고객 자료", "a", "b", "c", "d"}, {}};
       }},
  };
  for (const Shot& s : shots) {
    UiState saved = ui_;
    s.set(ui_);
    picture_frame(s.png, 4);
    ui_ = std::move(saved);
  }
  // The last one: the list of five names and the rest counted.
  EXPECT_TRUE(texts_.painted("견적서_2026.xlsx, readme.txt, 고객 자료, a, b 외 2개"));
  EXPECT_TRUE(window_present("덮어쓰기 확인"));
  EXPECT_TRUE(window_present("fm_overwrite_scrim"));
}

// The window lies above the full-screen bar, its tab, the thumbnail strip and the notices, and
// below the settings window and its backdrop.
TEST_F(FileGallery, AboveTheBarStripAndNoticesBelowTheSettings) {
  ui_.transfer_progress.reset();
  ui_.fullscreen = true;
  ui_.monitors = {{1920, 1080, 0, 1}, {1280, 720, 1, 0}, {1280, 720, 2, 0}};
  for (std::uint8_t i = 0; i < 3; ++i) {
    ui_.thumbnail_inbox.push_back(
        {1, i, testing::solid_png(320, 180, static_cast<std::uint8_t>(40 + 60 * i), 90, 160)});
  }
  // Dragged to the top right: its title strip lies where the bar and the strip come.
  const float l = 1500 - 1180 - 10, t = 10, r = l + 1180;
  ui_.fm_window_pos = std::pair{l, t};

  // The strip opened from the pull tab; the pointer stays on it while the window opens.
  ui_.fm_open = false;
  SDL_SetWindowInputFocus(host_->window());
  SDL_WarpMouseInWindow(host_->window(), 750, 8);
  picture_frame("", 14);
  ASSERT_TRUE(window_present("qv_pin_thumb_strip"));
  SDL_WarpMouseInWindow(host_->window(), 750, 60);
  ui_.fm_open = true;
  picture_frame("file_manager_over_strip.png", 4);
  EXPECT_TRUE(window_present("qv_pin_thumb_strip") && window_present("파일 전송"));
  EXPECT_TRUE(probe(750, t + 30, gui::SURFACE));  // the title strip, not a thumbnail

  // The pinned bar: its end button lies under the window's title strip.
  ui_.top_bar_pinned = true;
  SDL_WarpMouseInWindow(host_->window(), 1495, 895);
  picture_frame("file_manager_over_pinned_bar.png", 30);
  EXPECT_TRUE(window_present("qv_top_float"));
  EXPECT_FALSE(probe(1500 - 97 + 5, 22, gui::RED));
  EXPECT_TRUE(probe(r - 30, t + 22 - 8, gui::SURFACE));

  // The share-paused notice at the screen's centre lies under the window's send button.
  ui_.fullscreen = false;
  ui_.top_bar_pinned = false;
  ui_.fm_window_pos.reset();
  ui_.share_paused = true;
  picture_frame("file_manager_share_paused.png");
  EXPECT_TRUE(window_present("qv_share_paused"));
  const float cl = 160, ct = 90, cb = ct + 720;
  const float col = (cl + 14 + (1180 - 28 - 78) / 2.0f) + 39;
  const float send_top = (ct + 50 + 105 + (cb - 68)) / 2 - 55;
  EXPECT_TRUE(probe(col - 20, send_top + 4, gui::ACCENT));

  // A toast stays above the window (its fill inside the top margin, above the text).
  const std::string toast = "이 기기에서는 파일 전송을 지원하지 않습니다.";
  gui::show_toast(ui_, toast, runtime().clock->steady_now());
  picture_frame("file_manager_toast.png");
  const float toast_top = 450 - (gui::text_size(toast, 13.0f).y + 24) / 2;
  EXPECT_TRUE(probe(750, toast_top + 6, gui::CARD));

  // The settings window and its backdrop above the file manager.
  ui_.share_paused = false;
  ui_.toast = {};
  ui_.settings_open = true;
  picture_frame("file_manager_under_settings.png");
  EXPECT_TRUE(window_present("원격 설정") && window_present("qual_modal_scrim"));
}

TEST_F(FileGallery, QuickDropAndAToast) {
  ui_.fm_open = false;
  ui_.quick_send_active = true;
  ui_.transfer_progress = gui::TransferProgress{"빠른 전송: 설치 안내서.pdf", 0.45f};
  ui_.transfer_total = 3;
  ui_.transfer_done = 1;
  picture_frame("quick_drop.png");
  EXPECT_TRUE(window_present("파일 보내기"));
  EXPECT_TRUE(texts_.painted("2 / 3개"));
  EXPECT_TRUE(texts_.painted("받는 곳: 고객 PC의 다운로드\\Quonvel 폴더"));
  EXPECT_TRUE(texts_.painted("전송 취소"));

  ui_.quick_send_active = false;
  ui_.transfer_progress.reset();
  gui::show_toast(ui_, "이 기기에서는 파일 전송을 지원하지 않습니다.",
                  runtime().clock->steady_now());
  picture_frame("session_toast.png");
  EXPECT_TRUE(window_present("qv_toast"));
}

}  // namespace
}  // namespace quonvel::viewer::screens
