// The UI map is complete: on every screen and layer, wherever the pointer rests on something
// that takes it (ImGui hovers an item there), that place lies in a control of the map or in an
// item declared background (drag strips, backdrops). Tests and tools drive the real program
// through the map, so a control missing from it is one they cannot reach.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/ui_map.h"
#include "viewer/screens/console_dialogs.h"
#include "viewer/screens/device_list.h"
#include "viewer/screens/login_screens.h"
#include "viewer/screens/pre_session_widgets.h"
#include "viewer/screens/session_ui.h"
#include "viewer/screens/slot_picker.h"
#include "viewer/screens/waiting.h"

namespace quonvel::viewer::screens {
namespace {

using gui::testing::HeadlessGui;

// Screen size used by every test; the default Region spans all of it.
constexpr float kMapW = 1100, kMapH = 720;

struct Region {
  float min_x = 0, min_y = 0, max_x = kMapW, max_y = kMapH;
};

// Rests the pointer on a grid of points over `region`, one pass each, and lists the items hovered
// somewhere that no control of the map (nor a background item) covers.
std::vector<std::string> unmapped_items(HeadlessGui& gui, const std::function<void()>& body,
                                        Region region = {}, float step = 12) {
  gui::ui_map_keep_for_tests();
  std::vector<std::string> misses;
  std::set<ImGuiID> reported;
  // Samples the centre of each 12-point cell, so the default region takes 92 × 60 = 5520 passes.
  for (float y = region.min_y + step / 2; y < region.max_y; y += step) {
    for (float x = region.min_x + step / 2; x < region.max_x; x += step) {
      gui.move_mouse(x, y);
      gui.bare_pass(body);
      const ImGuiContext& g = *ImGui::GetCurrentContext();
      const ImGuiID id = g.HoveredId;
      // Id 0 means nothing is hovered, and each item is reported at most once, however many points
      // hit it.
      if (id == 0 || gui::ui_map_is_background(id) || reported.contains(id)) continue;
      // A window's own scroll bars are ImGui's, not the screen's controls.
      if (ImGuiWindow* w = g.HoveredWindow;
          w != nullptr && (id == ImGui::GetWindowScrollbarID(w, ImGuiAxis_X) ||
                           id == ImGui::GetWindowScrollbarID(w, ImGuiAxis_Y))) {
        continue;
      }
      bool covered = false;
      for (const gui::UiMapEntry& e : gui::ui_map_entries()) {
        // The bounds test is inclusive, and any map entry covering the point counts, whichever
        // item it names.
        covered |= x >= e.x && x <= e.x + e.w && y >= e.y && y <= e.y + e.h;
      }
      if (covered) continue;
      reported.insert(id);
      const char* window = g.HoveredWindow ? g.HoveredWindow->Name : "?";
      // Records the item id, its window and the point so a failure can be located.
      misses.push_back(fmt::format("item {:#x} in window '{}' at ({}, {})", id, window, x, y));
    }
  }
  return misses;
}

std::string names(const std::vector<gui::UiMapEntry>& entries) {
  std::string out;
  // One line per entry, with name and rectangle, printed to explain failures.
  for (const auto& e : entries) out += fmt::format("{}\t{} {} {} {}\n", e.name, e.x, e.y, e.w, e.h);
  return out;
}

bool mapped(std::string_view name) {
  for (const auto& e : gui::ui_map_entries()) {
    if (e.name == name) return true;
  }
  return false;
}

// Builds a device with only id, alias and online set.
DeviceEntry pc(std::string id, std::string alias, bool online) {
  DeviceEntry d;
  d.device_id = std::move(id);
  d.alias = std::move(alias);
  d.online = online;
  return d;
}

TEST(UiMapCoverage, SignInAndCodeCards) {
  HeadlessGui gui(ImVec2(kMapW, kMapH));
  std::string id = "alice", password, code;
  bool remember = false, trust = true;
  ConsoleActions actions;
  // Same structure as the sign-in screen: the mini title bar above a central panel.
  auto login = [&] {
    draw_mini_title_bar(actions);
    begin_panel("central", ImVec2(0, kMiniTitleHeight), ImVec2(kMapW, kMapH - kMiniTitleHeight),
                gui::PANEL_BG);
    draw_login_card(false, std::nullopt, id, password, remember, actions);
    end_panel();
  };
  EXPECT_EQ(unmapped_items(gui, login), std::vector<std::string>{}) << names(gui::ui_map_entries());
  for (const char* n : {"아이디", "비밀번호", "아이디 저장", "원격접속 시작", "닫기", "최소화"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
  auto otp = [&] {
    begin_panel("central", ImVec2(0, kMiniTitleHeight), ImVec2(kMapW, kMapH - kMiniTitleHeight),
                gui::PANEL_BG);
    draw_otp_card(false, "a***@example.com", code, trust, actions);
    end_panel();
  };
  EXPECT_EQ(unmapped_items(gui, otp), std::vector<std::string>{});
  for (const char* n : {"인증 코드", "이 기기 신뢰하기 (90일간 코드 없이 로그인)", "확인",
                        "다른 계정으로 로그인"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
}

TEST(UiMapCoverage, ConsoleRowsMenusAndDialogs) {
  HeadlessGui gui(ImVec2(kMapW, kMapH));
  DeviceEntry home = pc("PC-3", "집 PC", false);
  // The offline PC gets both wake capabilities so its menu includes the power-on entries.
  home.relay_wol_capable = home.router_wol_capable = true;
  const std::vector<DeviceEntry> devices{pc("PC-1", "사무실 PC", true),
                                         pc("PC-2", "회의실 PC", true), home};
  const std::vector<std::uint8_t> in_use{2};
  RouterDialog router;
  RenameDialog rename;
  RemoveConfirm remove;
  ConsoleActions actions;
  auto console = [&] {
    // Actions are reset on each pass so flags from earlier passes do not build up.
    actions = {};
    begin_panel("side", ImVec2(0, 44), ImVec2(kDevicePanelWidth, kMapH - 44), gui::PANEL_BG);
    draw_device_list(devices, "", router, actions);
    end_panel();
    begin_panel("central", ImVec2(kDevicePanelWidth, 44),
                ImVec2(kMapW - kDevicePanelWidth, kMapH - 44), gui::PANEL_BG);
    draw_slot_picker(3, in_use, actions);
    end_panel();
    draw_router_wol_dialog(router, actions);
    draw_remove_device_dialog(remove, actions);
    draw_rename_device_dialog(rename, actions);
  };
  EXPECT_EQ(unmapped_items(gui, console), std::vector<std::string>{});
  for (const char* n : {"사무실 PC", "집 PC", "slot 1", "새로고침", "로그아웃"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }

  // The offline PC's menu, opened with the right button, and its power-on submenu.
  const auto entries = gui::ui_map_entries();
  auto home_row = std::ranges::find_if(entries, [](const auto& e) { return e.name == "집 PC"; });
  ASSERT_NE(home_row, entries.end());
  // A point 40 right of and 20 below the row's top-left corner, inside the home row.
  const float hx = home_row->x + 40.0f, hy = home_row->y + 20.0f;
  gui.move_mouse(hx, hy);
  gui.bare_pass(console);
  // Button index 1 is the right button; an extra pass after the release lets the menu draw.
  gui.mouse_down(true, 1);
  gui.bare_pass(console);
  gui.mouse_down(false, 1);
  gui.bare_pass(console);
  gui.bare_pass(console);
  // Scans only from the row down 200 points and rightward, where the menu opens.
  EXPECT_EQ(unmapped_items(gui, console, Region{hx - 20, hy - 20, kMapW, hy + 200}),
            std::vector<std::string>{});
  EXPECT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "the menu closed";
  for (const char* n : {"이름 바꾸기…", "전원 켜기", "목록에서 삭제"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
  // Escape closes the menu before the dialogs are tested.
  gui.key(ImGuiKey_Escape, true);
  gui.bare_pass(console);
  gui.key(ImGuiKey_Escape, false);
  gui.bare_pass(console);

  // Each dialog on its own (they lie over one another in the middle of the window).
  router.target = "PC-3";
  // Each dialog opens by setting its target and is reset before the next, so only one shows at a
  // time.
  router.alias = "집 PC";
  EXPECT_EQ(unmapped_items(gui, console), std::vector<std::string>{});
  for (const char* n : {"DDNS 주소", "포워딩 포트", "전원 켜기", "취소"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
  router.target.reset();
  rename.target = "PC-1";
  rename.text = "사무실 PC";
  EXPECT_EQ(unmapped_items(gui, console), std::vector<std::string>{});
  EXPECT_TRUE(mapped("이 PC의 새 이름을 입력하세요")) << names(gui::ui_map_entries());
  EXPECT_TRUE(mapped("확인 [이름 바꾸기]")) << names(gui::ui_map_entries());
  rename.target.reset();
  remove = std::pair<std::string, std::string>("PC-3", "집 PC");
  EXPECT_EQ(unmapped_items(gui, console), std::vector<std::string>{});
  EXPECT_TRUE(mapped("삭제")) << names(gui::ui_map_entries());
}

TEST(UiMapCoverage, WaitingPanel) {
  HeadlessGui gui(ImVec2(kMapW, kMapH));
  ConsoleActions actions;
  auto waiting = [&] {
    begin_panel("kw_top", ImVec2(0, 0), ImVec2(kMapW, kWaitingTitleHeight), gui::SURFACE);
    draw_console_title_content("데모 사용자", actions);
    end_panel();
    begin_panel("central", ImVec2(0, kWaitingTitleHeight),
                ImVec2(kMapW, kMapH - kWaitingTitleHeight), gui::PANEL_BG);
    draw_waiting_panel(std::string("123456"), false, actions);
    end_panel();
  };
  EXPECT_EQ(unmapped_items(gui, waiting), std::vector<std::string>{});
  EXPECT_TRUE(mapped("대기 취소")) << names(gui::ui_map_entries());
}

struct Session {
  HeadlessGui gui{ImVec2(kMapW, kMapH)};
  gui::UiState ui = gui::new_ui_state("local", "");
  // The lambda captures this, so a Session must not be copied or moved, or body would draw a
  // different ui.
  std::function<void()> body = [this] { draw_session_ui(ui); };
};

TEST(UiMapCoverage, SessionBarChatAndEndDialog) {
  Session s;
  // With chat open, the chat controls are scanned along with the bar.
  s.ui.chat_open = true;
  EXPECT_EQ(unmapped_items(s.gui, s.body), std::vector<std::string>{});
  for (const char* n :
       {"채팅", "파일 전송", "원격 설정", "연결 종료", "보내기", "닫기 [고객 채팅]"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
  s.ui.chat_open = false;
  s.ui.end_dialog_open = true;
  EXPECT_EQ(unmapped_items(s.gui, s.body), std::vector<std::string>{});
}

TEST(UiMapCoverage, SettingsTabs) {
  Session s;
  s.ui.settings_open = true;
  s.ui.rec_enabled = s.ui.rec_keep = s.ui.curtain_enabled = true;
  // All four settings tabs are scanned, each limited to x from 200 to 900.
  for (std::uint8_t tab = 0; tab < 4; ++tab) {
    s.ui.settings_tab = tab;
    EXPECT_EQ(unmapped_items(s.gui, s.body, Region{200, 0, 900, kMapH}), std::vector<std::string>{})
        << "tab " << int(tab);
  }
  for (const char* n : {"화면", "녹화", "닫기 [원격 설정]", "저장 폴더", "찾아보기"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
}

TEST(UiMapCoverage, FileManagerPanes) {
  Session s;
  s.ui.fm_open = true;
  s.ui.remote_pane.drives = {"C:\\", "D:\\"};
  s.ui.remote_pane.path = "C:\\Users\\tester";
  // The same file name on both panes checks that the map tells them apart by the bracketed pane
  // suffix.
  s.ui.remote_pane.listing = {{"Desktop", 0, 0, true}, {"report.txt", 1200, 0, false}};
  s.ui.local_pane.drives = {"/"};
  s.ui.local_pane.path = "/home/op";
  s.ui.local_pane.listing = {{"report.txt", 800, 0, false}};
  EXPECT_EQ(unmapped_items(s.gui, s.body), std::vector<std::string>{});
  for (const char* n : {"C:", "Desktop", "report.txt [고객 PC]", "report.txt [내 PC]", "받기",
                        "보내기", "새로고침 [고객 PC]", "경로 [내 PC]", "닫기 [파일 전송]"}) {
    EXPECT_TRUE(mapped(n)) << n << "\n" << names(gui::ui_map_entries());
  }
}

}  // namespace
}  // namespace quonvel::viewer::screens
