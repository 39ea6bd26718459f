// The file manager, its dialogs and the quick-drop panel driven through the whole overlay,
// headless, with the pointer and keys an operator would use.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>

#include "base/testing/temp_dir.h"

#include "viewer/gui/file_pane.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/screens/file_dialogs.h"
#include "viewer/screens/file_window.h"
#include "viewer/screens/quick_drop.h"
#include "viewer/screens/session_ui.h"
#include "viewer/screens/top_bar.h"

namespace quonvel::viewer::screens {
namespace {

using filexfer::FileCmd;
using gui::LocalPaneCmd;
using gui::UiState;
using gui::testing::HeadlessGui;

constexpr float kOverlayW = 1400, kOverlayH = 900;

// A pane showing `path` with files of these names, as after its listing came in.
void show_rows(gui::FilePaneState& pane, const std::string& path,
               const std::vector<std::string>& names) {
  pane.path = pane.listing_path = path;
  pane.listing.clear();
  for (const auto& n : names) pane.listing.push_back({n, 1, 0, false});
}

bool shown(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}

struct Overlay {
  HeadlessGui gui{ImVec2(kOverlayW, kOverlayH)};
  UiState ui = gui::new_ui_state("local", "");
  Overlay() { ui.fm_open = true; }
  void pass() {
    gui.bare_pass([&] { draw_session_ui(ui); });
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) pass();
  }
  void click(ImVec2 at) {
    gui.bare_click(at.x, at.y, [&] { draw_session_ui(ui); });
  }
  // The centre of a text painted in the last pass.
  ImVec2 text_centre(std::string_view text) {
    const auto t = gui.texts().find(text);
    EXPECT_TRUE(t) << text << "\n" << gui.texts().dump();
    if (!t) return ImVec2(-1, -1);
    const ImVec2 ts = gui::text_size(text, t->size);
    return ImVec2(t->pos.x + ts.x / 2, t->pos.y + ts.y / 2);
  }
  // Two passes first: a window that appears is sized in its first pass.
  void click_text(std::string_view text) {
    passes(2);
    click(text_centre(text));
  }
  void press(ImGuiKey key) {
    gui.key(key, true);
    pass();
    gui.key(key, false);
    pass();
  }
};

TEST(FileOverlay, WindowCoversTheScreenAndCancelClearsTheProgressRow) {
  Overlay o;
  o.ui.local_pc_name = "OPS-1";
  o.ui.transfer_progress = gui::TransferProgress{"업로드: C:\\a\\b.txt", 0.62f};
  o.ui.transfer_done = 1;
  o.ui.transfer_total = 3;
  o.passes(2);
  EXPECT_TRUE(shown("fm_modal_scrim") && shown("파일 전송"));
  EXPECT_TRUE(o.gui.texts().painted("파일 전송  —  OPS-1"));
  EXPECT_TRUE(o.gui.texts().painted("전송 중 2/3"));
  EXPECT_TRUE(o.gui.texts().painted("b.txt"));
  EXPECT_TRUE(o.gui.texts().painted("62%"));
  // The backdrop and the window (centred) are the overlay's.
  const gui::Rect window{110, 90, 1290, 810};
  EXPECT_NE(
      std::find(o.ui.ui_rects.begin(), o.ui.ui_rects.end(), gui::Rect{0, 0, kOverlayW, kOverlayH}),
      o.ui.ui_rects.end());
  EXPECT_NE(std::find(o.ui.ui_rects.begin(), o.ui.ui_rects.end(), window), o.ui.ui_rects.end());

  o.click_text("중단");
  EXPECT_FALSE(o.ui.transfer_progress);
  EXPECT_EQ(o.ui.remote_pane.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::CancelAll{}}}));
  o.pass();
  EXPECT_FALSE(o.gui.texts().painted("중단"));
  EXPECT_TRUE(o.gui.texts().painted("파일을 선택하고 가운데 보내기/받기 버튼을 누르세요."));
}

TEST(FileOverlay, SendAndReceiveButtonsOnlyActWhenEnabled) {
  base::testing::TempDir tmp;
  std::ofstream(tmp.path() / "a.txt") << "x";
  Overlay o;
  show_rows(o.ui.local_pane, tmp.path().string(), {"a.txt"});
  o.ui.local_pane.selection = {"a.txt"};
  o.ui.remote_pane.selection = {"r.log"};
  // The remote pane on its drive list: send does nothing.
  o.click_text("보내기");
  EXPECT_TRUE(o.ui.remote_pane.cmds.empty());
  show_rows(o.ui.remote_pane, "X", {"r.log"});
  o.click_text("보내기");
  EXPECT_EQ(o.ui.remote_pane.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::QueueUpload{
                                       {(tmp.path() / "a.txt").string(), "X"}}}}));
  EXPECT_EQ(o.ui.transfer_status, "전송 시작: 1개 파일");
  o.click_text("받기");
  EXPECT_EQ(o.ui.remote_pane.cmds.back(),
            (FileCmd{FileCmd::Download{"X\\r.log", (tmp.path() / "r.log").string()}}));
  EXPECT_EQ(o.ui.transfer_status, "받기: 1개");
}

// The operator's way: drive C: clicked, remote-b.txt selected, the window closed and opened
// again, 받기 pressed. The rows of C:\ still show until the drive list comes, but neither
// clicks nor keys select on them, and 받기 asks for nothing before or after the drives came.
TEST(FileOverlay, AReopenedWindowAsksForNothingChosenBefore) {
  Overlay o;
  o.ui.fm_open = false;
  auto& remote = o.ui.remote_pane;
  const auto remote_drives_come = [&remote] {
    remote.drives = {"C:\\"};
    gui::take_pane_listing(remote, "", "", {});
  };
  run_toolbar_action(o.ui, 5);
  remote_drives_come();
  show_rows(o.ui.local_pane, "/home/me", {});
  remote.cmds.clear();
  o.click_text("C:");
  ASSERT_EQ(remote.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::ListDir{"C:\\"}}}));
  gui::take_pane_listing(remote, "C:\\", "C:\\",
                         {{"remote-a.txt", 1, 0, false}, {"remote-b.txt", 1, 0, false}});
  o.click_text("remote-b.txt");
  ASSERT_EQ(remote.selection, (std::vector<std::string>{"remote-b.txt"}));
  o.click(ImVec2(1290 - 30, 90 + 22));  // 닫기
  ASSERT_FALSE(o.ui.fm_open);

  run_toolbar_action(o.ui, 5);
  show_rows(o.ui.local_pane, "/home/me", {});  // the home folder, listed after the pass
  remote.cmds.clear();
  o.passes(2);
  EXPECT_TRUE(o.gui.texts().painted("remote-b.txt"));
  EXPECT_TRUE(o.gui.texts().painted("2개 항목"));
  o.click_text("remote-b.txt");
  ImGui::SetCurrentContext(o.gui.context());
  ImGui::GetIO().KeyCtrl = true;
  o.press(ImGuiKey_A);
  ImGui::GetIO().KeyCtrl = false;
  EXPECT_EQ(o.ui.active_pane, 1);
  EXPECT_TRUE(remote.selection.empty());
  o.click_text("받기");
  EXPECT_TRUE(remote.cmds.empty());
  EXPECT_EQ(o.ui.transfer_status, "");

  remote_drives_come();
  o.click_text("받기");
  EXPECT_TRUE(remote.cmds.empty());
  EXPECT_EQ(o.ui.transfer_status, "");
  EXPECT_TRUE(o.gui.texts().painted("0개 항목"));
}

TEST(FileOverlay, BottomBarShowsStatusThenLocalErrorThenHint) {
  Overlay o;
  o.ui.local_pane.error_text = "내 PC 오류: 거부됨";
  o.passes(2);
  EXPECT_TRUE(o.gui.texts().painted("내 PC 오류: 거부됨"));
  o.ui.transfer_status = "받기: 1개";
  o.pass();
  EXPECT_TRUE(o.gui.texts().painted("받기: 1개"));
  EXPECT_FALSE(o.gui.texts().painted("내 PC 오류: 거부됨"));
}

TEST(FileOverlay, CloseAsksDuringATransferAndTheEndOfTheTransferCloses) {
  Overlay o;
  o.ui.transfer_progress = gui::TransferProgress{"업로드: a.bin", 0.1f};
  o.passes(2);
  const ImVec2 close(1290 - 30, 90 + 22);
  o.click(close);
  EXPECT_TRUE(o.ui.fm_open && o.ui.fm_close_confirm);
  o.passes(2);
  EXPECT_TRUE(shown("전송 중단 확인") && shown("fm_close_confirm_scrim"));
  // "전송 계속" keeps both.
  o.click_text("전송 계속");
  EXPECT_TRUE(o.ui.fm_open && !o.ui.fm_close_confirm);
  // Asked again; the transfer ends before the answer: the window closes by itself.
  o.click(close);
  EXPECT_TRUE(o.ui.fm_close_confirm);
  o.ui.transfer_progress.reset();
  o.pass();
  EXPECT_FALSE(o.ui.fm_open || o.ui.fm_close_confirm);
  // Without a transfer the close button closes at once.
  o.ui.fm_open = true;
  o.passes(2);
  o.click(close);
  EXPECT_FALSE(o.ui.fm_open);
}

TEST(FileOverlay, EdgesAndTitleStripDragTheWindow) {
  Overlay o;
  o.passes(2);
  // The left edge (window 110..1290 × 90..810) dragged right past the minimum width.
  auto drag = [&](ImVec2 from, ImVec2 by) {
    o.gui.move_mouse(from.x, from.y);
    o.pass();
    o.gui.mouse_down(true);
    o.pass();
    for (int i = 1; i <= 4; ++i) {
      o.gui.move_mouse(from.x + by.x * i / 4, from.y + by.y * i / 4);
      o.pass();
    }
    o.gui.mouse_down(false);
    o.pass();
  };
  drag(ImVec2(112, 400), ImVec2(600, 0));
  EXPECT_EQ(o.ui.fm_window_size, std::pair(760.0f, 720.0f));
  EXPECT_EQ(o.ui.fm_window_pos->first + 760, 1290);
  // The title strip moves it; the top stops at the screen's top edge.
  drag(ImVec2(600, 100), ImVec2(-50, -200));
  EXPECT_EQ(*o.ui.fm_window_pos, std::pair(530.0f - 50, 0.0f));
  // The bottom-right corner grows it.
  drag(ImVec2(480 + 760 - 3, 720 - 3), ImVec2(100, 40));
  EXPECT_EQ(o.ui.fm_window_size, std::pair(860.0f, 760.0f));
}

TEST(FileOverlay, NameDialogsTrimAndKeepOpenOnBlanks) {
  Overlay o;
  auto& remote = o.ui.remote_pane;
  remote.path = remote.listing_path = "D:\\x";
  remote.dialog = 1;
  remote.dialog_folder = remote.path;  // opened on the folder shown
  remote.dialog_text = "   ";
  o.passes(2);
  EXPECT_TRUE(shown("새 폴더") && shown("fm_remote_input_scrim"));
  o.click_text("확인");
  EXPECT_EQ(remote.dialog, 1);
  EXPECT_TRUE(remote.cmds.empty());
  remote.dialog_text = "  새 폴더 2 ";
  o.click_text("확인");
  EXPECT_EQ(remote.dialog, 0);
  EXPECT_EQ(remote.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::NewFolder{"D:\\x\\새 폴더 2"}}}));

  // Rename: the old name's full path and the bare new name; Enter in the field is OK.
  show_rows(remote, "D:\\x", {"a.txt"});
  remote.cmds.clear();
  remote.dialog = 2;
  remote.dialog_folder = remote.path;  // opened on the folder shown
  remote.dialog_names = {remote.dialog_subject};
  remote.dialog_subject = "a.txt";
  o.gui.move_mouse(5, 5);
  o.passes(3);
  EXPECT_TRUE(shown("파일명 변경"));
  o.gui.type("b.txt");
  o.pass();
  // Escape keeps what was typed (the field would put back its old text) and the dialog open.
  o.press(ImGuiKey_Escape);
  o.passes(2);
  EXPECT_EQ(remote.dialog, 2);
  EXPECT_EQ(remote.dialog_text, "b.txt");
  o.press(ImGuiKey_Enter);
  EXPECT_EQ(remote.dialog, 0);
  EXPECT_EQ(remote.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::Rename{"D:\\x\\a.txt", "b.txt"}}}));

  // The local side queues the pane's own commands; "취소" queues nothing.
  auto& local = o.ui.local_pane;
  show_rows(local, "/home/me", {"a"});
  local.dialog = 1;
  local.dialog_folder = local.path;  // opened on the folder shown
  local.dialog_text = "new";
  o.passes(2);
  EXPECT_TRUE(shown("새 폴더 (내 PC)") && shown("fm_local_input_scrim"));
  o.click_text("확인");
  EXPECT_EQ(local.local_cmds,
            (std::vector<LocalPaneCmd>{{LocalPaneCmd::NewFolder{"/home/me/new"}}}));
  local.dialog = 2;
  local.dialog_folder = local.path;  // opened on the folder shown
  local.dialog_names = {local.dialog_subject};
  local.dialog_subject = "a";
  local.dialog_text = "b/c";  // passed on as written; the core refuses it
  o.click_text("확인");
  EXPECT_EQ(local.local_cmds.back(), (LocalPaneCmd{LocalPaneCmd::Rename{"/home/me/a", "b/c"}}));
  local.dialog = 1;
  local.dialog_folder = local.path;  // opened on the folder shown
  local.dialog_text = "x";
  o.click_text("취소");
  EXPECT_EQ(local.dialog, 0);
  EXPECT_TRUE(local.dialog_text.empty());
  EXPECT_EQ(local.local_cmds.size(), 2u);
}

TEST(FileOverlay, DeleteFollowsTheSelectionAndNoDialogReactsToEscape) {
  Overlay o;
  auto& remote = o.ui.remote_pane;
  show_rows(remote, "C:\\d", {"a", "b", "c", "4"});
  remote.selection = {"4", "b", "a", "c"};
  remote.dialog = 3;
  remote.dialog_folder = remote.path;  // opened on the folder shown
  remote.dialog_names = remote.selection;
  remote.dialog_subject = "4개 항목";
  o.passes(2);
  EXPECT_TRUE(shown("삭제 확인") && shown("fm_remote_del_scrim"));
  EXPECT_TRUE(o.gui.texts().painted("'4개 항목'"));
  o.press(ImGuiKey_Escape);
  EXPECT_EQ(remote.dialog, 3);
  o.click_text("삭제");
  EXPECT_EQ(remote.cmds,
            (std::vector<FileCmd>{
                FileCmd{FileCmd::Delete{"C:\\d\\4"}}, FileCmd{FileCmd::Delete{"C:\\d\\b"}},
                FileCmd{FileCmd::Delete{"C:\\d\\a"}}, FileCmd{FileCmd::Delete{"C:\\d\\c"}}}));
  EXPECT_TRUE(remote.selection.empty());
  EXPECT_EQ(remote.dialog, 0);

  auto& local = o.ui.local_pane;
  show_rows(local, "/srv", {"z"});
  local.selection = {"z"};
  local.dialog = 3;
  local.dialog_folder = local.path;  // opened on the folder shown
  local.dialog_names = local.selection;
  local.dialog_subject = "z";
  o.passes(2);
  EXPECT_TRUE(shown("삭제 확인 (내 PC)"));
  EXPECT_TRUE(o.gui.texts().painted("이 항목을 내 PC에서 삭제하시겠습니까?"));
  o.click_text("삭제");
  EXPECT_EQ(local.local_cmds, (std::vector<LocalPaneCmd>{{LocalPaneCmd::Delete{"/srv/z"}}}));

  // Escape leaves the name dialog, the close and the overwrite questions open too.
  local.dialog = 1;
  local.dialog_folder = local.path;  // opened on the folder shown
  o.ui.transfer_progress = gui::TransferProgress{"a", 0.5f};
  o.ui.fm_close_confirm = true;
  o.ui.pending_overwrite = gui::PendingOverwrite{{"a"}, {}};
  o.passes(2);
  o.press(ImGuiKey_Escape);
  EXPECT_EQ(local.dialog, 1);
  EXPECT_TRUE(o.ui.fm_close_confirm && o.ui.pending_overwrite && o.ui.fm_open);
  EXPECT_TRUE(shown("새 폴더 (내 PC)") && shown("전송 중단 확인") && shown("덮어쓰기 확인"));
}

TEST(FileOverlay, OverwriteQuestionThroughThePointer) {
  Overlay o;
  o.ui.pending_overwrite = gui::PendingOverwrite{
      {"a", "b", "c", "d", "e", "f", "g"},
      {FileCmd{FileCmd::NewFolder{"X\\a"}}, FileCmd{FileCmd::QueueUpload{{"/l/b", "X"}}}}};
  o.passes(2);
  EXPECT_TRUE(shown("덮어쓰기 확인") && shown("fm_overwrite_scrim"));
  EXPECT_TRUE(o.gui.texts().painted("a, b, c, d, e 외 2개"));
  o.click_text("덮어쓰기");
  EXPECT_FALSE(o.ui.pending_overwrite);
  EXPECT_EQ(o.ui.remote_pane.cmds.size(), 2u);
  EXPECT_EQ(o.ui.transfer_status, "전송 시작: 1개 파일(덮어쓰기)");
}

TEST(QuickDrop, CountDestinationAndCancel) {
  UiState ui = gui::new_ui_state("local", "");
  ui.quick_send_active = true;
  QuickDropView v = quick_drop_view(ui);
  EXPECT_EQ(v.label, "전송 준비 중…");
  EXPECT_EQ(v.fraction, 0.0f);
  EXPECT_FALSE(v.count_text);
  EXPECT_EQ(v.destination, "고객 PC의 다운로드\\Quonvel 폴더");
  ui.transfer_progress = gui::TransferProgress{"빠른 전송: a.txt", 0.4f};
  ui.transfer_total = 1;
  ui.quick_send_target = "C:\\Users\\c\\Downloads\\Quonvel";
  v = quick_drop_view(ui);
  EXPECT_FALSE(v.count_text);
  EXPECT_EQ(v.destination, "C:\\Users\\c\\Downloads\\Quonvel");
  ui.transfer_total = 3;
  for (std::uint64_t done : {0u, 1u, 2u, 3u}) {
    ui.transfer_done = done;
    EXPECT_EQ(quick_drop_view(ui).count_text,
              fmt::format("{} / 3개", std::min<std::uint64_t>(done + 1, 3)));
  }

  Overlay o;
  o.ui.fm_open = false;
  o.ui.quick_send_active = true;
  o.ui.transfer_total = 3;
  o.ui.transfer_done = 1;
  o.passes(2);
  EXPECT_TRUE(shown("파일 보내기") && shown("quick_drop_scrim"));
  EXPECT_TRUE(o.gui.texts().painted("2 / 3개"));
  EXPECT_TRUE(o.gui.texts().painted("받는 곳: 고객 PC의 다운로드\\Quonvel 폴더"));
  o.press(ImGuiKey_Escape);
  EXPECT_TRUE(shown("파일 보내기"));
  o.click_text("전송 취소");
  EXPECT_EQ(o.ui.remote_pane.cmds, (std::vector<FileCmd>{FileCmd{FileCmd::CancelAll{}}}));
  EXPECT_TRUE(o.ui.quick_send_active);  // until the file client reports the end
}

TEST(FileOverlay, SettingsLieAboveTheFileManagerAndTheirBackdropClosesOnlyThem) {
  Overlay o;
  o.ui.settings_open = true;
  o.passes(3);
  const auto stack = gui::runtime().layers.stacking();
  const auto at = [&](const char* name) {
    return std::find(stack.begin(), stack.end(), ImGui::FindWindowByName(name)) - stack.begin();
  };
  EXPECT_LT(at("fm_modal_scrim"), at("qual_modal_scrim"));
  EXPECT_LT(at("파일 전송"), at("qual_modal_scrim"));
  EXPECT_LT(at("파일 전송"), at("원격 설정"));
  // A click beside the settings window, over the file manager, lands on its backdrop.
  o.click(ImVec2(150, 450));
  EXPECT_FALSE(o.ui.settings_open);
  EXPECT_TRUE(o.ui.fm_open);
}

TEST(FileOverlay, TheFileManagerLiesAboveTheFullScreenBarStripAndNoticesUnderItsToast) {
  Overlay o;
  o.ui.fm_open = false;
  o.ui.fullscreen = true;
  o.ui.monitors = {{1920, 1080, 0, 1}, {1280, 720, 1, 0}, {1280, 720, 2, 0}};
  o.ui.share_paused = true;
  o.ui.display_throttled = true;
  o.ui.throttle_fps = 5;
  o.ui.throttle_notice_until = gui::runtime().clock->steady_now() + std::chrono::hours(1);
  // The pointer on the pull tab opens the strip; it stays open while the pointer is over it.
  o.gui.move_mouse(kOverlayW / 2, 8);
  o.passes(30);
  ASSERT_TRUE(shown("qv_pin_thumb_strip"));
  ImGuiWindow* strip = ImGui::FindWindowByName("qv_pin_thumb_strip");
  const ImVec2 thumb(strip->Pos.x + 40, strip->Pos.y + strip->Size.y - 12);
  o.ui.fm_window_pos = std::pair{thumb.x - 200, thumb.y - 20};  // the title strip over it
  o.ui.fm_open = true;
  o.gui.move_mouse(thumb.x, thumb.y);
  o.passes(3);
  gui::show_toast_str(o.ui, "알림", gui::runtime().clock->steady_now());
  o.passes(2);
  for (const char* layer : {"qv_pin_thumb_strip", "qv_pin_handle", "qv_share_paused",
                            "qv_display_throttle", "파일 전송", "qv_toast"}) {
    EXPECT_TRUE(shown(layer)) << layer;
  }
  o.ui.top_bar_pinned = true;
  o.passes(30);
  EXPECT_TRUE(shown("qv_top_float"));

  // A layer's place in the last pass's stacking.
  const auto at = [&](const char* name) {
    const auto stack = gui::runtime().layers.stacking();
    return std::find(stack.begin(), stack.end(), ImGui::FindWindowByName(name)) - stack.begin();
  };
  for (const char* below :
       {"qv_top_float", "qv_pin_handle", "qv_share_paused", "qv_display_throttle"}) {
    SCOPED_TRACE(below);
    EXPECT_LT(at(below), at("fm_modal_scrim"));
    EXPECT_LT(at(below), at("파일 전송"));
  }
  EXPECT_LT(at("파일 전송"), at("qv_toast"));

  // A click where a thumbnail lay under the window's title strip goes to the file manager.
  o.ui.top_bar_pinned = false;
  o.ui.strip_reveal = 1;
  o.ui.strip_hovered = true;
  o.passes(2);
  ASSERT_TRUE(shown("qv_pin_thumb_strip"));
  EXPECT_LT(at("qv_pin_thumb_strip"), at("파일 전송"));
  o.click(thumb);
  EXPECT_FALSE(o.ui.monitor_switch_request);
  EXPECT_TRUE(o.ui.fm_open);
}

TEST(FileOverlay, PhoneCardBackdropTakesTheToolbarsClick) {
  Overlay o;
  o.ui.fm_open = false;
  o.ui.phone_mode = true;
  o.ui.phone_input_open = true;
  o.passes(3);
  o.click(ImVec2(kOverlayW - 97 + 5, 22));  // the end button under the backdrop
  EXPECT_TRUE(o.ui.phone_input_cancel);
  EXPECT_FALSE(o.ui.end_dialog_open);
}

}  // namespace
}  // namespace quonvel::viewer::screens
