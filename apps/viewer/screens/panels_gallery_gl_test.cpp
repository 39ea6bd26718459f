// The settings window, the chat window with its box, the phone card and the clipboard panel on
// the real window, GL renderer and fonts under Xvfb, saved as PNGs beside the test binary.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/run_tool.h"
#include "viewer/gpu/frame_math.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/testing/text_recorder.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::screens {
namespace {

using gui::RecordingUiStatus;
using gui::UiState;

// Draws the whole session UI over a synthetic video frame through the real renderer; texts_
// records where each text was painted, so pixel probes are placed relative to labels.
class PanelsGallery : public gui::testing::GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    if (HasFatalFailure()) return;
    runtime().text_sink = &texts_;
    // The chat box and phone card draw a real edit widget; TearDown clears the pointer because
    // edit_ ends with the fixture.
    runtime().chat_edit = &edit_;
    ui_ = gui::new_ui_state("local", "123 456");
    shows_ = {"screen Session"};
  }
  void TearDown() override {
    runtime().chat_edit = nullptr;
    GalleryTest::TearDown();
  }

  void picture_frame(const std::string& png, int passes = 3) {
    const auto [sw, sh] = host_->renderer().configured_size();
    const std::uint32_t fw = 320, fh = 180;
    // A 320 × 180 NV12 frame: chroma left at 128 (no colour), luma in bands of 30 rows, 70, 90 and
    // up to 170.
    std::vector<std::uint8_t> nv12(gpu::nv12_size(fw, fh), 128);
    for (std::uint32_t y = 0; y < fh; ++y)
      std::fill_n(nv12.begin() + y * fw, fw, static_cast<std::uint8_t>(70 + (y / 30) * 20));
    // The video fills the window below the 44 px top bar.
    ui_.video_rect = gui::Rect{0, 44, static_cast<float>(sw), static_cast<float>(sh)};
    gpu::SessionFrameInputs in;
    in.geom = {0, 44, sw, sh - 44, 0, 0, 1, 1};
    in.frame_width = fw;
    in.frame_height = fh;
    in.frame_bytes = std::span<const std::uint8_t>(nv12);
    in.new_frame = true;
    for (int i = 0; i < passes; ++i) {
      // Each pass clears the recorded texts, so after the loop texts_ holds only the last pass's.
      texts_.clear();
      in.gui = gui_pass([&] { draw_session_ui(ui_); });
      host_->renderer().render_session_frame(in);
    }
    // An empty name renders the passes without saving a picture.
    if (!png.empty()) save(png);
  }

  // The tab label (the top bar's recording badge also says "녹화").
  ImVec2 tab_label(const std::string& text) {
    // Size 13 picks the tab's label over the recording badge's same text.
    for (const auto& t : texts_.texts())
      if (t.text == text && t.size == 13.0f) return t.pos;
    ADD_FAILURE() << text << " tab not painted";
    return ImVec2(0, 0);
  }
  ImVec2 at(const std::string& text) {
    const auto t = texts_.find(text);
    EXPECT_TRUE(t) << text << " not painted\n" << texts_.dump();
    return t ? t->pos : ImVec2(0, 0);
  }

  gui::testing::TextRecorder texts_;
  gui::ChatEdit edit_;
  UiState ui_;
};

TEST_F(PanelsGallery, SettingsTabs) {
  ui_.settings_open = true;
  ui_.route_kind = "relay";
  ui_.gaming_mode = true;
  picture_frame("settings_screen_relay.png");
  const ImVec2 tab = tab_label("화면");
  // 38 px left of the label, where the selected tab's accent bar is drawn.
  EXPECT_TRUE(probe(tab.x - 38 + 1.5f, tab.y + 8, gui::ACCENT, 3));  // the selected tab's bar

  ui_.route_kind = "local";
  ui_.settings_tab = 1;
  ui_.sound_enabled = true;
  picture_frame("settings_sound.png");

  ui_.settings_tab = 2;
  ui_.curtain_enabled = true;
  picture_frame("settings_curtain.png");

  ui_.settings_tab = 3;
  ui_.rec_enabled = true;
  ui_.rec_folder_text = "/home/op/녹화";
  ui_.recording_status = {RecordingUiStatus::Recording{"/home/op/녹화/세션 0001.mp4"}};
  picture_frame("settings_recording.png");
  ImVec2 rec = tab_label("녹화");
  // The status dot near the tab's right end: 38 left of the label, then 132 − 12 across.
  EXPECT_TRUE(probe(rec.x - 38 + 132 - 12, rec.y + 8, gui::RED, 3));  // the tab's dot

  ui_.recording_status = {
      RecordingUiStatus::Stopped{"디스크 여유 공간이 부족해 녹화를 멈췄습니다"}};
  picture_frame("settings_recording_stopped.png");
  rec = tab_label("녹화");
  EXPECT_TRUE(probe(rec.x - 38 + 132 - 12, rec.y + 8, gui::ORANGE, 3));

  // A Linux peer: no curtain tab.
  ui_.cap_curtain = false;
  ui_.cap_gaming = false;
  ui_.settings_tab = 0;
  picture_frame("settings_linux_target.png");
  // The curtain tab's label is not painted.
  EXPECT_FALSE(texts_.painted("개인정보"));
}

TEST_F(PanelsGallery, ChatWithBubblesAndAThreeLineBox) {
  ui_.chat_open = true;
  ui_.chat_messages = {"고객: 안녕하세요, 프린터가 안 돼요.", "나: 네, 지금 확인해 보겠습니다.",
                       "고객: 감사합니다!"};
  edit_.text = "첫 줄\n둘째 줄\n셋째 줄";
  ui_.chat_input_lines = 3;
  // The input method composes the next syllable at the caret (end of the third line).
  picture_frame("", 2);
  if (ImGuiInputTextState* st = ImGui::GetInputTextState(edit_.id)) {
    // The caret goes to the end of the text so the composition appears after "셋째 줄".
    st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = st->CurLenW;
  }
  // A composing syllable, not committed text: the edit's text must stay unchanged while "하" is
  // still painted.
  SDL_StartTextInput();
  SDL_Event composing{};
  composing.type = SDL_TEXTEDITING;
  std::strcpy(composing.edit.text, "하");
  composing.edit.length = 1;
  SDL_PushEvent(&composing);
  picture_frame("chat_window.png");
  EXPECT_EQ(edit_.text, "첫 줄\n둘째 줄\n셋째 줄");
  ASSERT_TRUE(texts_.painted("하")) << texts_.dump();
  const ImVec2 own = at("네, 지금 확인해 보겠습니다.");
  const ImVec2 theirs = at("감사합니다!");
  EXPECT_TRUE(probe(own.x - 6, own.y + 4, gui::ACCENT, 2));
  EXPECT_TRUE(probe(theirs.x - 6, theirs.y + 4, gui::HOVER_FILL, 2));
  ASSERT_TRUE(ui_.chat_edit_rect);
  // 3 × 22 + 16 = 82.
  EXPECT_FLOAT_EQ(ui_.chat_edit_rect->max_y - ui_.chat_edit_rect->min_y, 82);
}

TEST_F(PanelsGallery, TypedKoreanLandsInTheOpenChatBox) {
  ui_.chat_open = true;
  picture_frame("", 3);
  ASSERT_TRUE(gui::chat_edit_has_focus(edit_));
  // xdotool types a character outside the keymap by remapping a spare keycode for a moment; on a
  // loaded machine the client may read the keycode after it has been mapped back, and the
  // character is lost on the tool's side. So each syllable is typed, and waited for, on its own
  // (typed again if the tool lost it).
  const std::vector<std::string> syllables = {"안", "녕", "하", "세", "요"};
  std::string expected;
  for (const auto& syllable : syllables) {
    expected += syllable;
    // Up to three tries for each syllable.
    for (int attempt = 0; attempt < 3 && edit_.text != expected; ++attempt) {
      std::atomic<bool> finished{false};
      std::thread tool([&] {
        base::testing::run_tool({"xdotool", "type", "--window", std::to_string(x_window_id()),
                                 "--delay", "100", syllable});
        finished = true;
      });
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int after_finish = 0;
      // Passes run until the text matches, 5 s pass, or 20 passes after the tool exited.
      while (std::chrono::steady_clock::now() < until && edit_.text != expected &&
             after_finish < 20) {
        gui_pass([&] { draw_session_ui(ui_); });
        if (finished) ++after_finish;
        SDL_Delay(5);
      }
      tool.join();
    }
    ASSERT_EQ(edit_.text, expected);
  }
  EXPECT_EQ(edit_.text, "안녕하세요");
}

TEST_F(PanelsGallery, CtrlVPastesThisPcsTextIntoTheChatBox) {
  ui_.chat_open = true;
  picture_frame("", 3);
  ASSERT_TRUE(gui::chat_edit_has_focus(edit_));
  ASSERT_EQ(SDL_SetClipboardText("붙여넣기 paste"), 0) << SDL_GetError();
  // The window takes focus first so the key event reaches it.
  base::testing::run_tool({"xdotool", "windowfocus", "--sync", std::to_string(x_window_id())});
  std::atomic<bool> finished{false};
  std::thread tool([&] {
    base::testing::run_tool({"xdotool", "key", "ctrl+v"});
    finished = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int after_finish = 0;
  // Up to 30 passes after the tool exits give the paste time to arrive.
  while (std::chrono::steady_clock::now() < until && edit_.text.empty() && after_finish < 30) {
    gui_pass([&] { draw_session_ui(ui_); });
    if (finished) ++after_finish;
    SDL_Delay(10);
  }
  tool.join();
  EXPECT_EQ(edit_.text, "붙여넣기 paste");
}

TEST_F(PanelsGallery, PhoneCard) {
  ui_.phone_mode = true;
  ui_.phone_input_open = true;
  edit_.text = "안녕하세요";
  picture_frame("phone_text_card.png");
  EXPECT_TRUE(window_present("mobile_input_card"));
}

TEST_F(PanelsGallery, ClipboardPanel) {
  // 18 MiB of 50 MiB gives a bar at 0.36; done never changes between passes, so no speed is found
  // and the detail reads "속도 측정 중…".
  ui_.clip_transfer = gui::ClipTransferSnapshot{.total = 52'428'800,
                                                .done = 18'874'368,
                                                .file_count = 4,
                                                .transfer_id = 3,
                                                .visible = true,
                                                .outgoing = false};
  picture_frame("clipboard_transfer.png");
  const ImVec2 cancel = at("전송 취소");
  // 8 px left of the label is inside the red cancel button.
  EXPECT_TRUE(probe(cancel.x - 8, cancel.y + 4, gui::RED, 2));
}

}  // namespace
}  // namespace quonvel::viewer::screens
