#include "viewer/screens/chat.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "viewer/gui/chat_edit.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/testing/headless.h"

namespace quonvel::viewer::screens {
namespace {

using gui::UiState;
using gui::testing::has_colour_in;
using gui::testing::HeadlessGui;
using namespace std::chrono_literals;

struct Chat {
  HeadlessGui gui{ImVec2(1280, 800)};
  UiState ui = gui::new_ui_state("local", "");
  Chat() { ui.chat_open = true; }
  ImDrawData* pass() {
    return gui.bare_pass([&] {
      gui::begin_ui_pass(ui);
      draw_chat_layer(ui);
    });
  }
};

TEST(Chat, BubblesSideByAuthorWithinTheirShare) {
  Chat c;
  c.ui.chat_messages = {"나: 안녕하세요", "고객: 네", "접두어 없는 줄",
                        "나: " + std::string(300, 'x')};
  c.pass();
  ImDrawData* data = c.pass();
  ImGuiWindow* w = ImGui::FindWindowByName("고객 채팅");
  ASSERT_TRUE(w);
  const float mid = w->Pos.x + w->Size.x / 2;
  const auto own = c.gui.texts().find("안녕하세요");
  const auto theirs = c.gui.texts().find("네");
  const auto bare = c.gui.texts().find("접두어 없는 줄");
  ASSERT_TRUE(own && theirs && bare) << c.gui.texts().dump();
  EXPECT_GT(own->pos.x, mid);
  EXPECT_LT(theirs->pos.x, mid);
  EXPECT_LT(bare->pos.x, mid);
  // The long bubble wraps (its share of the row is 78 %).
  int x_lines = 0;
  for (const auto& t : c.gui.texts().texts())
    if (!t.text.empty() && t.text[0] == 'x') ++x_lines;
  EXPECT_GT(x_lines, 1);
  EXPECT_TRUE(has_colour_in(data, gui::ACCENT, ImVec2(mid, w->Pos.y),
                            ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)));
  EXPECT_TRUE(has_colour_in(data, gui::HOVER_FILL, ImVec2(w->Pos.x, w->Pos.y),
                            ImVec2(mid, w->Pos.y + w->Size.y)));
}

// A 1 MiB text from the PC shows as its start with a sign of how much is left, and it is laid
// out once: a later pass takes the layout it made (here made up) instead of measuring again.
TEST(Chat, ALongLineShowsCutAndIsLaidOutOnce) {
  Chat c;
  gui::add_chat_line(c.ui.chat_messages, "고객: " + std::string(1 << 20, 'x'));
  c.pass();
  c.pass();
  const gui::ChatLine& line = c.ui.chat_messages.back();
  const std::string sign = gui::chat_cut_sign(line.left);
  const auto shown_sign = c.gui.texts().find(sign);
  ASSERT_TRUE(shown_sign) << c.gui.texts().dump();
  int x_lines = 0;
  float x_left = 0, x_bottom = 0;
  for (const auto& t : c.gui.texts().texts()) {
    if (t.text.empty() || t.text[0] != 'x') continue;
    x_left = t.pos.x;
    x_bottom = std::max(x_bottom, t.pos.y);
    ++x_lines;
  }
  EXPECT_GT(x_lines, 1);
  // The sign is under the text, at its left edge (inside the bubble).
  EXPECT_EQ(shown_sign->pos.x, x_left);
  EXPECT_GT(shown_sign->pos.y, x_bottom);
  EXPECT_LT(x_lines, 200);  // 2,000 bytes at most, not a megabyte's worth of rows
  ASSERT_GT(line.laid_out_for, 0);
  const float height = line.height;
  c.ui.chat_messages.back().height = height + 500;
  c.pass();
  // A window's content size is what the pass before it placed: one more pass reads this one's.
  c.pass();
  EXPECT_EQ(c.ui.chat_messages.back().height, height + 500);
  ImGuiWindow* scroll = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(w->Name).find("chat_win_scroll") != std::string_view::npos) scroll = w;
  }
  ASSERT_TRUE(scroll);
  EXPECT_GE(scroll->ContentSize.y, height + 500);  // the bubble took the layout's height
}

TEST(Chat, LongConversationDrawsOnlyTheBubblesInView) {
  // The same last twenty messages in view (the window follows the newest), behind 20 or 2,000.
  auto vertices_with = [](int count, bool& first_drawn, bool& last_drawn) {
    Chat c;
    for (int i = 0; i < count; ++i) {
      c.ui.chat_messages.push_back((i % 2 ? "고객: " : "나: ") + std::string("메시지 ") +
                                   std::to_string(count - i));
    }
    c.pass();
    c.pass();
    ImDrawData* data = c.pass();
    first_drawn = c.gui.texts().find("메시지 " + std::to_string(count)).has_value();
    last_drawn = c.gui.texts().find("메시지 1").has_value();
    return data->TotalVtxCount;
  };
  bool first = false, last = false;
  const int few = vertices_with(20, first, last);
  EXPECT_FALSE(first);  // twenty bubbles already overflow the scroll region
  EXPECT_TRUE(last);
  const int many = vertices_with(2000, first, last);
  EXPECT_FALSE(first);
  EXPECT_TRUE(last);
  EXPECT_LE(many, few + few / 10) << "20 messages: " << few << " vertices";
}

TEST(Chat, EmptyConversationShowsTheHint) {
  Chat c;
  c.pass();
  c.pass();
  const auto hint = c.gui.texts().find("고객과의 대화가 여기에 표시됩니다.");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->colour, gui::TEXT_DIM);
}

TEST(Chat, BoxPlaceGrowsWithLines) {
  for (auto [lines, height] :
       {std::pair{0u, 38.0f}, {1u, 38.0f}, {2u, 60.0f}, {3u, 82.0f}, {7u, 82.0f}}) {
    Chat c;
    c.ui.chat_input_lines = lines;
    c.pass();
    c.pass();
    ASSERT_TRUE(c.ui.chat_edit_rect) << lines;
    EXPECT_FLOAT_EQ(c.ui.chat_edit_rect->max_y - c.ui.chat_edit_rect->min_y, height) << lines;
    EXPECT_EQ(chat_box_height(lines), height);
  }
  // Closed: no place, so the box hides.
  Chat c;
  c.ui.chat_open = false;
  c.pass();
  EXPECT_FALSE(c.ui.chat_edit_rect);
  c.ui.chat_open = true;
  c.ui.phone_mode = true;
  c.pass();
  EXPECT_FALSE(c.ui.chat_edit_rect);
}

TEST(Chat, SendButtonAndWindowRectangle) {
  Chat c;
  c.pass();
  c.pass();
  ASSERT_TRUE(c.ui.chat_edit_rect);
  const gui::Rect box = *c.ui.chat_edit_rect;
  const float y = (box.min_y + box.max_y) / 2;
  c.gui.bare_click(box.max_x + 12 + 8 + 17, y, [&] {
    gui::begin_ui_pass(c.ui);
    draw_chat_layer(c.ui);
  });
  // The click's second pass reports it.
  EXPECT_TRUE(c.ui.chat_send_clicked);
  ASSERT_EQ(c.ui.ui_rects.size(), 1u);
  EXPECT_FLOAT_EQ(c.ui.ui_rects[0].max_x - c.ui.ui_rects[0].min_x, 330);
}

// A press anywhere on the chat window leaves the keys with its box, as the program's record then
// says (keys = true): the send button's click still sends, a drag of the title still moves the
// window, and once the press is over the box has the keyboard again with its caret where it was
// and nothing of the draft selected, so the next letter goes on from there.
TEST(Chat, ThePressesOnTheChatWindowGiveTheBoxItsKeysBackAsTheyWere) {
  struct Case {
    const char* what;
    std::function<ImVec2(const gui::Rect& box, const ImGuiWindow& window)> at;
    ImVec2 drag;  // where the pointer goes while the button is held
    bool sends;
  };
  const Case cases[] = {
      {"the send button",
       [](const gui::Rect& box, const ImGuiWindow&) {
         return ImVec2(box.max_x + 12 + 8 + 17, (box.min_y + box.max_y) / 2);
       },
       {0, 0},
       true},
      {"the messages",
       [](const gui::Rect&, const ImGuiWindow& w) { return ImVec2(w.Pos.x + 100, w.Pos.y + 120); },
       {0, 0},
       false},
      {"the title, dragged",
       [](const gui::Rect&, const ImGuiWindow& w) { return ImVec2(w.Pos.x + 60, w.Pos.y + 8); },
       {-40, 30},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chat chat;
    gui::ChatEdit edit;
    gui::runtime().chat_edit = &edit;
    auto pass = [&] {
      chat.pass();
      gui::chat_edit_end_pass(edit);
      gui::take_chat_box_input(chat.ui, edit);
    };
    pass();
    pass();
    ASSERT_TRUE(gui::chat_edit_has_focus(edit));
    chat.gui.type("draft");
    pass();
    ASSERT_EQ(edit.text, "draft");
    ImGuiWindow* window = ImGui::FindWindowByName("고객 채팅");
    ASSERT_NE(window, nullptr);
    const ImVec2 before = window->Pos;
    const ImVec2 at = c.at(*chat.ui.chat_edit_rect, *window);
    chat.gui.move_mouse(at.x, at.y);
    pass();
    chat.gui.mouse_down(true);
    pass();
    EXPECT_TRUE(edit.window_pressed);
    edit.keys = true;  // the record keeps the keys with the box
    for (int step = 1; step <= 4; ++step) {
      chat.gui.move_mouse(at.x + c.drag.x * step / 4, at.y + c.drag.y * step / 4);
      pass();
    }
    chat.gui.mouse_down(false);
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_EQ(chat.ui.outgoing_texts,
              c.sends ? std::vector<std::string>{"draft"} : std::vector<std::string>{});
    EXPECT_FLOAT_EQ(window->Pos.x - before.x, c.drag.x);
    EXPECT_FLOAT_EQ(window->Pos.y - before.y, c.drag.y);
    EXPECT_TRUE(gui::chat_edit_has_focus(edit));
    chat.gui.type("x");
    pass();
    EXPECT_EQ(edit.text, c.sends ? "x" : "draftx");
    gui::runtime().chat_edit = nullptr;
  }
}

TEST(Chat, FlashStrokeFadesOnTime) {
  const Stroke full = chat_flash_stroke(1);
  EXPECT_FLOAT_EQ(full.width, 2.5f);
  EXPECT_EQ(full.colour, gui::ACCENT);
  EXPECT_EQ(chat_flash_stroke(0).colour, gui::BORDER);
  EXPECT_FLOAT_EQ(chat_flash_stroke(0).width, 1.0f);
  // 0.08 a 60th of a second, whatever the pass rate: gone after about 0.21 s.
  for (auto dt : {16'667us, 33'333us}) {
    Chat c;
    c.gui.set_pass_time(dt);
    c.ui.chat_flash = 1;
    c.pass();
    int passes = 1;
    while (c.ui.chat_flash > 0 && passes < 100) {
      c.pass();
      ++passes;
    }
    EXPECT_NEAR(passes * std::chrono::duration<double>(dt).count(), 0.21, 0.04) << dt.count();
  }
}

}  // namespace
}  // namespace quonvel::viewer::screens
