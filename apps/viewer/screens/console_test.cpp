// The console's pieces: device rows and their menus, the power-on submenu, the three dialogs,
// the channel card and the waiting panel.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/screens/console_dialogs.h"
#include "viewer/screens/device_list.h"
#include "viewer/screens/pre_session_widgets.h"
#include "viewer/screens/slot_picker.h"
#include "viewer/screens/waiting.h"

namespace quonvel::viewer::screens {
namespace {

using gui::testing::has_colour_in;
using gui::testing::HeadlessGui;

// The headless screen size used by every console test.
constexpr float kConsoleW = 1100, kConsoleH = 720;

// Only the id, online and busy flags are set; the alias is "PC " plus the id, and all other fields
// keep their defaults.
DeviceEntry pc(std::string id, bool online, bool busy = false) {
  DeviceEntry d;
  d.device_id = id;
  d.alias = "PC " + id;
  d.online = online;
  d.busy = busy;
  return d;
}

// The seven kinds of row, in one list.
std::vector<DeviceEntry> seven_rows() {
  // "self" is online but is later passed as the current PC's id. "locked" is also relay-capable,
  // so its row shows the locked text instead of the power-off text. Each of rows[] and want[] is
  // indexed in this order.
  DeviceEntry self = pc("self", true);
  DeviceEntry locked = pc("locked", false);
  locked.locked = true;
  locked.relay_wol_capable = true;
  DeviceEntry relay = pc("relay", false);
  relay.relay_wol_capable = true;
  DeviceEntry router = pc("router", false);
  router.router_wol_capable = true;
  router.ddns_host = "home.example.net";
  router.wol_forward_port = 4009;
  DeviceEntry none = pc("none", false);
  return {self, locked, relay, router, none, pc("busy", true, true), pc("idle", true)};
}

TEST(DeviceRows, StateTextColourFillAndConnect) {
  struct Row {
    const char* id;
    const char* text;
    ImU32 colour;
    bool connectable;
  };
  const Row rows[] = {
      {"self", "현재 PC · 제어 불가", gui::TEXT_DIM, false},
      {"locked", "사용 중지 · 웹 계정 페이지에서 변경", gui::TEXT_DIM, false},
      {"relay", "전원 꺼짐 · 우클릭으로 켜기", gui::TEXT_DIM, false},
      {"router", "전원 꺼짐 · 우클릭으로 켜기", gui::TEXT_DIM, false},
      {"none", "전원 꺼짐 · 켤 수 없음", gui::TEXT_DIM, false},
      {"busy", "원격 제어중", gui::TEXT_DIM, false},
      {"idle", "접속 가능", gui::GREEN, true},
  };
  const auto devices = seven_rows();
  // Both arrays are indexed by the same i below, so their lengths must match.
  ASSERT_EQ(std::size(rows), devices.size());
  HeadlessGui gui(ImVec2(kConsoleW, kConsoleH));
  RouterDialog router;
  ConsoleActions actions;
  auto pass = [&] {
    gui.bare_pass([&] {
      begin_panel("side", ImVec2(0, 44), ImVec2(kDevicePanelWidth, kConsoleH - 44), gui::PANEL_BG,
                  ImVec2(24, 20));
      draw_device_list(devices, "self", router, actions);
      end_panel();
    });
  };
  // The first pass lays everything out, so the painted texts can be read before any mouse input.
  pass();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Row& row = rows[i];
    const DeviceRowLook look = device_row_look(devices[i], "self");
    EXPECT_EQ(look.state_text, row.text) << row.id;
    EXPECT_EQ(look.connectable, row.connectable) << row.id;
    EXPECT_EQ(look.fill, row.connectable ? gui::CARD : gui::DISABLED_FILL) << row.id;
    // What the pass painted: the state under the name, in its colour.
    auto name = gui.texts().find(devices[i].alias);
    ASSERT_TRUE(name) << row.id;
    EXPECT_EQ(name->colour, row.connectable ? gui::TEXT : gui::TEXT_DIM) << row.id;
    // The point 20 px below `top` lies inside the row, 10 px below the name's top edge.
    const float top = name->pos.y - 10;  // a point inside the row, above the name
    const ImVec2 inside(120, top + 20);
    bool state_found = false;
    for (const auto& t : gui.texts().texts()) {
      // The relay and router rows share one state text, so only the line painted within 30 px
      // below this row's name counts.
      if (t.text == row.text && t.pos.y > name->pos.y && t.pos.y < name->pos.y + 30) {
        state_found = true;
        EXPECT_EQ(t.colour, row.colour) << row.id;
      }
    }
    EXPECT_TRUE(state_found) << row.id;

    // A primary click on the row.
    actions = {};
    gui.move_mouse(inside.x, inside.y);
    pass();
    // Only a connectable row turns HOVER_FILL under the pointer; the others keep their own fill.
    // The x range stays inside the panel's 24 px padding.
    EXPECT_TRUE(has_colour_in(ImGui::GetDrawData(), row.connectable ? gui::HOVER_FILL : look.fill,
                              ImVec2(24, top - 10), ImVec2(kDevicePanelWidth - 24, top + 50)))
        << row.id;
    // Press and release happen in separate passes, so the row sees a full click.
    gui.mouse_down(true);
    pass();
    gui.mouse_down(false);
    pass();
    if (row.connectable) {
      EXPECT_EQ(actions.connect, std::optional<std::string>(devices[i].device_id));
    } else {
      EXPECT_FALSE(actions.connect) << row.id;
    }
  }
}

TEST(DeviceMenu, EntriesPerKind) {
  const auto devices = seven_rows();
  struct Want {
    bool power_on, remove;
  };
  // Per row: self and the online rows (busy, idle) get neither entry; locked can only be removed;
  // the relay, router and none rows get both entries.
  const Want want[] = {{false, false}, {false, true},  {true, true},  {true, true},
                       {true, true},   {false, false}, {false, false}};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const bool self = devices[i].device_id == "self";
    EXPECT_EQ(device_menu_entries(devices[i], self),
              (DeviceMenuEntries{want[i].power_on, want[i].remove}))
        << devices[i].device_id;
  }
  // The service may report this PC as offline: it still offers only the rename.
  EXPECT_EQ(device_menu_entries(pc("self", false), true), DeviceMenuEntries{});
}

// The menu of a row opened with a secondary click: its entries record their actions.
TEST(DeviceMenu, RightClickOpensTheMenuAndItsEntriesRecord) {
  const std::vector<DeviceEntry> devices{pc("idle", true)};
  HeadlessGui gui(ImVec2(kConsoleW, kConsoleH));
  RouterDialog router;
  ConsoleActions actions;
  auto pass = [&] {
    gui.bare_pass([&] {
      begin_panel("side", ImVec2(0, 0), ImVec2(kDevicePanelWidth, kConsoleH), gui::PANEL_BG);
      // An empty self id means the idle row is treated as another PC.
      draw_device_rows(devices, "", router, actions);
      end_panel();
    });
  };
  gui.move_mouse(100, 20);
  pass();
  // Button 1 is the secondary button, so this opens the row's menu instead of connecting.
  gui.mouse_down(true, 1);
  pass();
  gui.mouse_down(false, 1);
  pass();
  // An extra pass after the release lets the popup be laid out, so its position and size are
  // known.
  pass();
  ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.empty()
                           ? nullptr
                           : ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(actions.connect);
  // The first entry, "이름 바꾸기…", sits at the top of the popup.
  const ImVec2 entry(popup->Pos.x + 20, popup->Pos.y + popup->WindowPadding.y + 4);
  gui.move_mouse(entry.x, entry.y);
  pass();
  gui.mouse_down(true);
  pass();
  gui.mouse_down(false);
  pass();
  // On failure, the popup's geometry and the popup stack's size are printed to show where the
  // click went.
  EXPECT_EQ(actions.open_rename, (std::pair<std::string, std::string>("idle", "PC idle")))
      << popup->Pos.x << "," << popup->Pos.y << " " << popup->Size.x << "x" << popup->Size.y << " "
      << popup->Name << " " << ImGui::GetCurrentContext()->OpenPopupStack.size();
  // One more pass after the entry is chosen lets the popup close.
  pass();
  EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
}

// A row's menu closed with Escape leaves the next click to the row below the pointer: a menu
// left open swallowed that click (the click closed it and reached nothing).
TEST(DeviceMenu, EscapeClosesTheMenuAndTheNextClickActs) {
  const std::vector<DeviceEntry> devices{pc("first", true), pc("second", true)};
  HeadlessGui gui(ImVec2(kConsoleW, kConsoleH));
  RouterDialog router;
  ConsoleActions actions;
  auto pass = [&] {
    gui.bare_pass([&] {
      begin_panel("side", ImVec2(0, 0), ImVec2(kDevicePanelWidth, kConsoleH), gui::PANEL_BG);
      draw_device_rows(devices, "", router, actions);
      end_panel();
    });
  };
  gui.move_mouse(100, 20);
  pass();
  gui.mouse_down(true, 1);
  pass();
  gui.mouse_down(false, 1);
  pass();
  pass();
  ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  gui.key(ImGuiKey_Escape, true);
  pass();
  gui.key(ImGuiKey_Escape, false);
  pass();
  EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  // One click on the second row (rows are kDeviceRowHeight high, 8 apart).
  gui.move_mouse(100, kDeviceRowHeight + 8 + 20);
  pass();
  gui.mouse_down(true);
  pass();
  gui.mouse_down(false);
  pass();
  EXPECT_EQ(actions.connect, "second");
}

// Draws the power-on submenu in an auto-resizing window fixed at (100, 100). After drawing, the
// last item is the router entry; the relay entry's rectangle is that one moved up by one item
// height plus item spacing, which assumes two equal-height entries stacked.
struct MenuPass {
  HeadlessGui gui{ImVec2(kConsoleW, kConsoleH)};
  RouterDialog router;
  ConsoleActions actions;
  ImRect first, second;
  void pass(const DeviceEntry& d) {
    gui.bare_pass([&] {
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      ImGui::Begin("menu", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
      draw_wol_menu(d.device_id, d.relay_wol_capable, d.router_wol_capable, d.alias, d.ddns_host,
                    d.wol_forward_port, router, actions);
      second = ImGui::GetCurrentContext()->LastItemData.Rect;
      first = second;
      const float step = second.GetHeight() + ImGui::GetStyle().ItemSpacing.y;
      first.Min.y -= step;
      first.Max.y -= step;
      ImGui::End();
    });
  }
  // Three passes: hover, press, release.
  void click(ImVec2 at, const DeviceEntry& d) {
    gui.move_mouse(at.x, at.y);
    pass(d);
    gui.mouse_down(true);
    pass(d);
    gui.mouse_down(false);
    pass(d);
  }
};

TEST(WolMenu, DisabledEntriesKeepTheirHoverTexts) {
  MenuPass m;
  const DeviceEntry none = pc("none", false);
  m.pass(none);
  // The window auto-resizes after its first pass, so the second pass measures the entry rectangles
  // at their final places.
  m.pass(none);
  m.click(m.first.GetCenter(), none);
  // A disabled entry still shows its hint on hover, and clicking it records nothing.
  EXPECT_TRUE(m.gui.texts().has_tooltip(kNoRelayHint));
  EXPECT_FALSE(m.actions.wake);
  m.click(m.second.GetCenter(), none);
  EXPECT_TRUE(m.gui.texts().has_tooltip(kNoRouterHint));
  EXPECT_FALSE(m.router.target);
}

TEST(WolMenu, RelayRecordsAWakeRouterOpensTheDialog) {
  MenuPass m;
  DeviceEntry d = pc("both", false);
  d.relay_wol_capable = d.router_wol_capable = true;
  d.ddns_host = "home.example.net";
  d.wol_forward_port = 4009;
  m.pass(d);
  m.pass(d);
  m.click(m.first.GetCenter(), d);
  ASSERT_TRUE(m.actions.wake);
  // A relay wake carries no DDNS host and no port.
  EXPECT_EQ(*m.actions.wake, (WakeRequest{"both", "relay", std::nullopt, std::nullopt}));
  EXPECT_FALSE(m.gui.texts().has_tooltip(kNoRelayHint));
  m.click(m.second.GetCenter(), d);
  // The router entry opens the dialog filled from the device: the port becomes decimal text
  // ("4009").
  EXPECT_EQ(m.router.target, std::optional<std::string>("both"));
  EXPECT_EQ(m.router.alias, "PC both");
  EXPECT_EQ(m.router.ddns_text, "home.example.net");
  EXPECT_EQ(m.router.port_text, "4009");
}

TEST(RouterDialog, PortAndDdnsOfTheRequest) {
  struct Case {
    const char* port;
    std::uint16_t want;
  };
  for (const Case& c : {Case{"", 9}, Case{"70000", 9}, Case{" 7 ", 7}, Case{"x", 9},
                        Case{"65535", 65535}, Case{"-1", 9}, Case{"7x", 9}}) {
    EXPECT_EQ(router_port(c.port), c.want) << '"' << c.port << '"';
  }
  // The fields are target, alias, DDNS text and port text. A DDNS text of only spaces trims to
  // empty, so the request's host is nullopt.
  RouterDialog d{"pc-1", "거실", "   ", "4009"};
  EXPECT_EQ(router_wake_request(d), (WakeRequest{"pc-1", "router", std::nullopt, 4009}));
  d.ddns_text = " home.example.net ";
  EXPECT_EQ(router_wake_request(d).ddns_host, std::optional<std::string>("home.example.net"));
}

// Draws all three dialogs on every pass; a closed dialog returns before drawing, so only the
// opened one appears.
struct Dialogs {
  HeadlessGui gui{ImVec2(kConsoleW, kConsoleH)};
  RouterDialog router;
  RenameDialog rename;
  RemoveConfirm remove;
  ConsoleActions actions;
  void pass() {
    gui.bare_pass([&] {
      draw_router_wol_dialog(router, actions);
      draw_remove_device_dialog(remove, actions);
      draw_rename_device_dialog(rename, actions);
    });
  }
  // Aims 3 px inside the painted text's top-left corner, then hovers, presses and releases across
  // three passes.
  void click_text(std::string_view text) {
    auto t = gui.texts().find(text);
    ASSERT_TRUE(t) << text << "\n" << gui.texts().dump();
    gui.move_mouse(t->pos.x + 3, t->pos.y + 3);
    pass();
    gui.mouse_down(true);
    pass();
    gui.mouse_down(false);
    pass();
  }
  void press(ImGuiKey key) {
    gui.key(key, true);
    pass();
    gui.key(key, false);
    pass();
  }
};

TEST(RenameDialog, BlankNameCannotBeConfirmedEscapeClosesAndEmpties) {
  Dialogs d;
  d.rename = RenameDialog{"pc-1", "   "};
  // A few passes first, so the field can receive its focus before any keys are sent.
  for (int i = 0; i < 3; ++i) d.pass();
  // "   " trims to empty, so neither Enter nor the disabled OK button can confirm.
  d.press(ImGuiKey_Enter);
  EXPECT_FALSE(d.actions.rename);
  EXPECT_TRUE(d.rename.target);
  d.click_text("확인");
  EXPECT_FALSE(d.actions.rename);
  EXPECT_TRUE(d.rename.target);
  for (int i = 0; i < 2; ++i) d.pass();
  d.press(ImGuiKey_Escape);
  EXPECT_FALSE(d.rename.target);
  // Escape closes the dialog, and closing also empties the text.
  EXPECT_EQ(d.rename.text, "");
  EXPECT_FALSE(d.actions.rename);
}

TEST(RenameDialog, TypingKeepsTheFocusAndEnterConfirmsTheTrimmedName) {
  Dialogs d;
  d.rename = RenameDialog{"pc-1", "거실"};
  for (int i = 0; i < 3; ++i) d.pass();
  // Typed characters go after the old name, one pass at a time: the field is not restarted.
  d.gui.type(" P");
  d.pass();
  d.gui.type("C ");
  d.pass();
  EXPECT_EQ(d.rename.text, "거실 PC ");
  d.press(ImGuiKey_Enter);
  EXPECT_EQ(d.actions.rename, (std::pair<std::string, std::string>("pc-1", "거실 PC")));
  EXPECT_FALSE(d.rename.target);
  EXPECT_EQ(d.rename.text, "");
}

TEST(RemoveAndRouterDialogs, ConfirmAndCancel) {
  Dialogs d;
  d.remove = std::pair<std::string, std::string>("pc-2", "서재");
  d.pass();
  d.pass();
  EXPECT_TRUE(d.gui.texts().painted("'서재'을(를) 목록에서 삭제할까요?"));
  // The explanation is one text wrapped at the dialog's width: the first line runs on past the
  // first sentence, and the lines join to the whole.
  std::vector<std::string> lines;
  for (const auto& t : d.gui.texts().texts()) {
    // The 11 px muted size and colour match only the explanation's lines, not the question above
    // them.
    if (t.size == 11 && t.colour == gui::TEXT_MUTED) lines.push_back(t.text);
  }
  ASSERT_FALSE(lines.empty()) << d.gui.texts().dump();
  EXPECT_TRUE(lines[0].starts_with("등록 정보(WOL 설정 포함)가 삭제됩니다. 해당")) << lines[0];
  std::string joined;
  // The wrapped lines are joined with spaces, on the expectation that the wrap breaks at spaces.
  for (const auto& l : lines) joined += (joined.empty() ? "" : " ") + l;
  EXPECT_EQ(joined,
            "등록 정보(WOL 설정 포함)가 삭제됩니다. 해당 PC가 다시 연결되면 목록에 다시 "
            "나타납니다.");
  d.click_text("삭제");
  EXPECT_EQ(d.actions.remove, std::optional<std::string>("pc-2"));
  EXPECT_FALSE(d.remove);

  d.actions = {};
  // Port 70000 is out of range, but Cancel records no wake at all.
  d.router = RouterDialog{"pc-3", "안방", "", "70000"};
  d.pass();
  d.pass();
  EXPECT_TRUE(d.gui.texts().painted("'안방' 전원 켜기"));
  d.click_text("취소");
  EXPECT_FALSE(d.actions.wake);
  EXPECT_FALSE(d.router.target);
  EXPECT_EQ(d.router.port_text, "70000");  // the texts stay until the next opening

  // Reopening sets only the target; the port text is still "70000", so the request's port falls
  // back to 9.
  d.router.target = "pc-3";
  d.pass();
  d.pass();
  d.click_text("전원 켜기");
  ASSERT_TRUE(d.actions.wake);
  EXPECT_EQ(*d.actions.wake, (WakeRequest{"pc-3", "router", std::nullopt, 9}));
  EXPECT_FALSE(d.router.target);
}

// ---- Channel card

struct SlotCard {
  HeadlessGui gui;
  ConsoleActions actions;
  std::uint8_t seats = 0;
  std::vector<std::uint8_t> in_use;
  // The height is configurable so a test can check the card's placement in a low window.
  explicit SlotCard(float height = kConsoleH) : gui(ImVec2(kConsoleW, height)) {}
  ImDrawData* pass() {
    return gui.bare_pass([&] {
      const ImVec2 size = ImGui::GetIO().DisplaySize;
      begin_panel("central", ImVec2(0, 44), ImVec2(size.x, size.y - 44), gui::PANEL_BG);
      draw_slot_picker(seats, in_use, actions);
      end_panel();
    });
  }
  float stored_height() {
    ImGuiWindow* w = ImGui::FindWindowByName("central");
    // Reads the card height the picker stored in the central window's state; -1 means nothing was
    // stored.
    return w->StateStorage.GetFloat(w->GetID(kSlotCardHeightKey), -1);
  }
};

TEST(SlotPicker, ButtonsRowsAndAssumedHeights) {
  // Up to five seats fit one row at 230; six seats add a second row of 76 (306). Zero seats still
  // show seat 1.
  EXPECT_EQ(assumed_slot_card_height(0), 230);
  EXPECT_EQ(assumed_slot_card_height(1), 230);
  EXPECT_EQ(assumed_slot_card_height(5), 230);
  EXPECT_EQ(assumed_slot_card_height(6), 306);
  for (std::uint8_t seats : {0, 1}) {
    SlotCard c;
    c.seats = seats;
    c.pass();
    EXPECT_TRUE(c.gui.texts().painted("1"));
    EXPECT_FALSE(c.gui.texts().painted("2"));
  }
  SlotCard six;
  six.seats = 6;
  six.pass();
  auto one = six.gui.texts().find("1");
  auto five = six.gui.texts().find("5");
  auto sixth = six.gui.texts().find("6");
  ASSERT_TRUE(one && five && sixth);
  EXPECT_FLOAT_EQ(one->pos.y, five->pos.y);
  // 76 px between rows, the same step as the added height.
  EXPECT_NEAR(sixth->pos.y - one->pos.y, 76, 0.5);
  // The lone sixth number is centred under the row of five (centre of 3).
  auto three = six.gui.texts().find("3");
  EXPECT_NEAR(sixth->pos.x, three->pos.x, 0.5);
  // The middle of "3" sits at the screen's horizontal centre, within 1 px.
  EXPECT_NEAR(three->pos.x + gui::text_width("3", 24) / 2, kConsoleW / 2, 1);
}

TEST(SlotPicker, InUseNumbersAreGreyWithoutHoverOrClick) {
  SlotCard c;
  c.seats = 6;
  c.in_use = {2};
  c.pass();
  auto two = c.gui.texts().find("2");
  auto one = c.gui.texts().find("1");
  EXPECT_EQ(two->colour, gui::TEXT_DIM);
  EXPECT_EQ(one->colour, gui::TEXT);
  // A point inside the glyph of "2".
  const ImVec2 centre2(two->pos.x + 4, two->pos.y + 8);
  c.gui.move_mouse(centre2.x, centre2.y);
  ImDrawData* data = c.pass();
  // A number already in use gets DISABLED_FILL under the pointer instead of the pressed accent,
  // and a click records no pick.
  EXPECT_TRUE(has_colour_in(data, gui::DISABLED_FILL, ImVec2(centre2.x - 30, centre2.y - 30),
                            ImVec2(centre2.x + 30, centre2.y + 30)));
  EXPECT_FALSE(has_colour_in(data, gui::ACCENT_PRESSED, ImVec2(centre2.x - 30, centre2.y - 30),
                             ImVec2(centre2.x + 30, centre2.y + 30)));
  c.gui.mouse_down(true);
  c.pass();
  c.gui.mouse_down(false);
  c.pass();
  EXPECT_FALSE(c.actions.slot_pick);

  const ImVec2 centre1(one->pos.x + 4, one->pos.y + 8);
  c.gui.move_mouse(centre1.x, centre1.y);
  data = c.pass();
  // A free number under the pointer shows ACCENT_PRESSED.
  EXPECT_TRUE(has_colour_in(data, gui::ACCENT_PRESSED, ImVec2(centre1.x - 30, centre1.y - 30),
                            ImVec2(centre1.x + 30, centre1.y + 30)));
  c.gui.mouse_down(true);
  c.pass();
  c.gui.mouse_down(false);
  c.pass();
  EXPECT_EQ(c.actions.slot_pick, std::optional<std::uint8_t>(1));
}

TEST(SlotPicker, LowWindowStartsSixtyBelowAndANewHeightIsStoredWithOneRepaint) {
  SlotCard low(300);
  low.seats = 6;
  low.pass();
  auto heading = low.gui.texts().find("채널 번호 선택");
  ASSERT_TRUE(heading);
  // In a 300 px window the heading sits at least 60 px below the panel's top edge at y = 44, but
  // within 30 px of that line.
  EXPECT_GE(heading->pos.y, 44 + 60);
  EXPECT_LT(heading->pos.y, 44 + 60 + 30);

  SlotCard c;
  c.seats = 1;
  // Clears any repaint request left over from setup, so the take() below sees only the one this
  // pass makes.
  c.gui.runtime().repaint.take();
  c.pass();
  const float first = c.stored_height();
  EXPECT_GT(first, 0);
  // Storing a height for the first time asks for an immediate repaint (zero delay); an unchanged
  // height on the next pass asks for none.
  EXPECT_EQ(c.gui.runtime().repaint.take(), std::optional(std::chrono::nanoseconds::zero()));
  c.pass();
  EXPECT_EQ(c.stored_height(), first);
  EXPECT_FALSE(c.gui.runtime().repaint.take());
  c.seats = 6;  // one more row
  c.pass();
  // A sixth seat adds one row: the stored height grows by 76 and exactly one repaint is requested.
  EXPECT_NEAR(c.stored_height() - first, 76, 0.5);
  EXPECT_TRUE(c.gui.runtime().repaint.take());
  c.pass();
  EXPECT_FALSE(c.gui.runtime().repaint.take());
}

TEST(SlotPicker, LinksRecordRefreshAndLogout) {
  SlotCard c;
  c.pass();
  for (const char* text : {"새로고침", "로그아웃"}) {
    // Each link is clicked in turn; both actions must be recorded once the loop ends.
    auto t = c.gui.texts().find(text);
    ASSERT_TRUE(t);
    c.gui.move_mouse(t->pos.x + 3, t->pos.y + 3);
    c.pass();
    c.gui.mouse_down(true);
    c.pass();
    c.gui.mouse_down(false);
    c.pass();
  }
  EXPECT_TRUE(c.actions.refresh);
  EXPECT_TRUE(c.actions.back_or_exit);
  EXPECT_EQ(c.gui.texts().find("새로고침")->colour, gui::TEXT_MUTED);
  EXPECT_EQ(c.gui.texts().find("로그아웃")->colour, gui::TEXT_DIM);
}

// ---- Waiting

TEST(WaitingPanel, NumberBoxesThreePlusThreeAndTheGapAlwaysCounted) {
  // Splits by character, not by byte: "가" is one entry.
  EXPECT_EQ(number_characters("123456").size(), 6u);
  EXPECT_EQ(number_characters("가1"), (std::vector<std::string>{"가", "1"}));
  // 6 boxes of 60, 5 gaps of 8 and a middle gap of 14 make 414. With two boxes the 14 is still
  // added: 120 + 8 + 14 = 142.
  EXPECT_EQ(number_row_width(6), 6 * 60 + 5 * 8 + 14);
  EXPECT_EQ(number_row_width(2), 2 * 60 + 8 + 14);
  // Boxes step by 68 (60 + 8), and the middle gap of 14 comes after the third box: box 3 starts at
  // 204 + 14 = 218.
  EXPECT_EQ(number_box_offset(2), 136);
  EXPECT_EQ(number_box_offset(3), 3 * 68 + 14);

  HeadlessGui gui(ImVec2(kConsoleW, kConsoleH));
  ConsoleActions actions;
  const std::optional<std::string> number = "123456";
  auto pass = [&] {
    return gui.bare_pass([&] {
      begin_panel("central", ImVec2(0, 48), ImVec2(kConsoleW, kConsoleH - 48), gui::PANEL_BG);
      draw_waiting_panel(number, false, actions);
      end_panel();
    });
  };
  ImDrawData* data = pass();
  auto d3 = gui.texts().find("3");
  auto d4 = gui.texts().find("4");
  auto d1 = gui.texts().find("1");
  ASSERT_TRUE(d1 && d3 && d4);
  EXPECT_EQ(d1->size, 38);
  EXPECT_EQ(d1->colour, gui::TEXT);
  // Box 3 to box 4: 68 + 14 across (the glyphs are centred in equal boxes of one width).
  EXPECT_NEAR((d4->pos.x - d3->pos.x) - (gui::text_width("4", 38) - gui::text_width("3", 38)) / 2,
              68 + 14, 1.0);
  // The row is centred, so its left edge is half its width left of the middle. The CARD fill is
  // looked for across the first box's 60 px column.
  const float left = kConsoleW / 2 - number_row_width(6) / 2;
  EXPECT_TRUE(has_colour_in(data, gui::CARD, ImVec2(left - 1, 0), ImVec2(left + 61, kConsoleH)));
  auto copy = gui.texts().find("번호 복사");
  ASSERT_TRUE(copy);
  gui.move_mouse(copy->pos.x + 3, copy->pos.y + 3);
  pass();
  gui.mouse_down(true);
  pass();
  gui.mouse_down(false);
  pass();
  // The copy link records the whole number as the text to copy.
  EXPECT_EQ(actions.copy_text, number);
  EXPECT_TRUE(gui.texts().painted("원격 접속을 기다리는 중"));
  EXPECT_TRUE(gui.texts().painted("대기 취소"));
}

TEST(WaitingPanel, WithoutNumberConnectingOrReconnecting) {
  // Both states are checked: each has its own muted status line, and both offer the same cancel
  // link.
  for (bool reconnecting : {false, true}) {
    HeadlessGui gui(ImVec2(kConsoleW, kConsoleH));
    ConsoleActions actions;
    auto pass = [&] {
      gui.bare_pass([&] {
        begin_panel("central", ImVec2(0, 48), ImVec2(kConsoleW, kConsoleH - 48), gui::PANEL_BG);
        draw_waiting_panel(std::nullopt, reconnecting, actions);
        end_panel();
      });
    };
    pass();
    const char* status =
        reconnecting ? "휴대폰 네트워크가 바뀌어 다시 연결하는 중..." : "서버에 연결 중...";
    ASSERT_TRUE(gui.texts().painted(status)) << gui.texts().dump();
    EXPECT_EQ(gui.texts().find(status)->colour, gui::TEXT_MUTED);
    auto cancel = gui.texts().find("연결 취소(프로그램 종료)");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->colour, gui::TEXT_DIM);
    gui.move_mouse(cancel->pos.x + 3, cancel->pos.y + 3);
    pass();
    gui.mouse_down(true);
    pass();
    gui.mouse_down(false);
    pass();
    EXPECT_TRUE(actions.back_or_exit);
  }
}

TEST(WaitingTitle, NameCloseAndDrag) {
  HeadlessGui gui(ImVec2(kConsoleW, kConsoleH));
  ConsoleActions actions;
  auto pass = [&] {
    gui.bare_pass([&] {
      begin_panel("kw_top", ImVec2(0, 0), ImVec2(kConsoleW, kWaitingTitleHeight), gui::SURFACE);
      draw_console_title_content("홍길동", actions);
      end_panel();
    });
  };
  pass();
  auto name = gui.texts().find("홍길동");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->colour, gui::TEXT_MUTED);
  // The name ends before the 30 px area at the right edge (14 px margin, 6 px gap).
  EXPECT_LT(name->pos.x, kConsoleW - 14 - 30 - 6);
  // The click lands inside that right-hand area.
  gui.move_mouse(kConsoleW - 14 - 15, 24);
  pass();
  gui.mouse_down(true);
  pass();
  gui.mouse_down(false);
  pass();
  EXPECT_TRUE(actions.close);
  // The close click must not also be taken as a window drag.
  EXPECT_FALSE(actions.window_move);
  gui.move_mouse(300, 20);
  pass();
  gui.mouse_down(true);
  pass();
  // Moving the pointer while the button is held on an empty part of the title records a window
  // move.
  gui.move_mouse(330, 25);
  pass();
  EXPECT_TRUE(actions.window_move);
}

}  // namespace
}  // namespace quonvel::viewer::screens
