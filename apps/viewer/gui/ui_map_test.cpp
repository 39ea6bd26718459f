// The UI map: real widgets in a headless pass, written only with debug logging on and only
// when something changed. The debug switch is read once per process, so each scenario runs in
// a fresh process of this test program with a private temporary folder of its own.

#include "viewer/gui/ui_map.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "base/testing/temp_dir.h"
#include "viewer/gui/testing/headless.h"
#include "viewer/gui/widgets.h"

namespace quonvel::viewer::gui {
namespace {

namespace fs = std::filesystem;

fs::path map_file() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return fs::path(runtime ? runtime : "/nonexistent") / "quonvel" / std::string(kUiMapFile);
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs one scenario test in a fresh process; its exit status.
int run_scenario(const char* name, bool debug, const fs::path& runtime) {
  const std::string filter = std::string("--gtest_filter=UiMap.") + name;
  const std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime.string();
  std::array<char*, 4> env{const_cast<char*>("QUONVEL_TEST_SCENARIO=1"),
                           const_cast<char*>(runtime_env.c_str()),
                           debug ? const_cast<char*>("QUONVEL_DEBUG_LOG=1") : nullptr, nullptr};
  std::array<char*, 3> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                            nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define SCENARIO_ONLY()                      \
  if (!std::getenv("QUONVEL_TEST_SCENARIO")) \
  GTEST_SKIP() << "run in a process of its own by UiMap.WrittenWhenItChanges"

TEST(UiMap, WithDebugLogScenario) {
  SCENARIO_ONLY();
  testing::HeadlessGui gui;
  std::string id = "user";
  bool second = false;
  auto body = [&] {
    (void)labeled_text_field("아이디", id, false, 300);
    (void)primary_button("로그인", 200);
    if (second) (void)primary_button("연결", 100);
  };
  gui.pass(body);
  // The host window's content starts at (8, 8).
  const std::string first = read(map_file());
  EXPECT_NE(first.find("아이디\t8 "), std::string::npos) << first;
  EXPECT_NE(first.find("로그인\t8 "), std::string::npos) << first;
  EXPECT_NE(first.find(" 200 46\n"), std::string::npos) << first;
  EXPECT_NE(first.find("video_rect\t0 0 0 0\n"), std::string::npos) << first;
  // The same pass again: nothing is rewritten.
  fs::remove(map_file());
  gui.pass(body);
  EXPECT_FALSE(fs::exists(map_file()));
  second = true;
  gui.pass(body);
  EXPECT_NE(read(map_file()).find("연결\t"), std::string::npos);
  ui_map_set_video_rect({10, 20, 640, 360});
  EXPECT_NE(read(map_file()).find("video_rect\t10 20 640 360\n"), std::string::npos);

  // An auto-sized window is laid out once unseen at a provisional place: its controls enter
  // the map only from the pass that shows them, where they are.
  auto dialog = [] {
    ImGui::SetNextWindowPos(ImVec2(400, 300), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Dummy(ImVec2(200, 40));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    (void)ImGui::InvisibleButton("##ok", ImVec2(100, 30));
    ui_map_record("확인", min.x, min.y, min.x + 100, min.y + 30);
    ImGui::End();
  };
  gui.bare_pass(dialog);
  EXPECT_EQ(read(map_file()).find("확인\t"), std::string::npos) << read(map_file());
  gui.bare_pass(dialog);
  const std::string shown = read(map_file());
  const auto at = shown.find("확인\t");
  ASSERT_NE(at, std::string::npos) << shown;
  long x = 0, y = 0;
  std::istringstream(shown.substr(at + std::string("확인\t").size())) >> x >> y;
  const ImGuiWindow* w = ImGui::FindWindowByName("dialog");
  ASSERT_NE(w, nullptr);
  EXPECT_GE(x, std::lround(w->Pos.x));
  EXPECT_GE(y, std::lround(w->Pos.y));
  EXPECT_LE(x + 100, std::lround(w->Pos.x + w->Size.x));
}

TEST(UiMap, WithoutDebugLogScenario) {
  SCENARIO_ONLY();
  testing::HeadlessGui gui;
  gui.pass([] { (void)primary_button("로그인", 200); });
  ui_map_set_video_rect({1, 2, 3, 4});
  EXPECT_FALSE(fs::exists(map_file()));
}

// The control that has the keyboard is listed once more, on a focus line before the video line:
// a field the click made active, then what Tab moved to (the next field, a button); none once a
// click on empty space took the keyboard away. A field's line comes with the count of its
// characters (not bytes), a button's with none.
TEST(UiMap, AFocusLineNamesTheControlWithTheKeyboard) {
  ui_map_keep_for_tests();
  testing::HeadlessGui gui;
  std::string id = "가나다", password;
  auto body = [&] {
    (void)labeled_text_field("아이디", id, false, 300);
    (void)labeled_text_field("비밀번호", password, true, 300);
    (void)primary_button("로그인", 200);
  };
  gui.pass(body);
  EXPECT_EQ(ui_map_keyboard_focus(), "");
  EXPECT_EQ(ui_map_text().find("focus: "), std::string::npos) << ui_map_text();
  UiMapEntry field;
  for (const UiMapEntry& e : ui_map_entries()) {
    if (e.name == "아이디") field = e;
  }
  ASSERT_GT(field.w, 0);
  gui.click(static_cast<float>(field.x + field.w / 2), static_cast<float>(field.y + field.h / 2),
            body);
  EXPECT_EQ(ui_map_keyboard_focus(), "아이디");
  const std::string text = ui_map_text();
  const std::string line =
      fmt::format("focus: 아이디\t{} {} {} {}\n", field.x, field.y, field.w, field.h);
  const auto at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_TRUE(text.substr(at + line.size()).starts_with("video_rect\t")) << text;
  EXPECT_NE(
      text.find(fmt::format("focus chars: 3\t{} {} {} {}\n", field.x, field.y, field.w, field.h) +
                line),
      std::string::npos)
      << text;

  auto tab = [&] {
    gui.key(ImGuiKey_Tab, true);
    gui.pass(body);
    gui.key(ImGuiKey_Tab, false);
    gui.pass(body);
    gui.pass(body);
  };
  tab();
  EXPECT_EQ(ui_map_keyboard_focus(), "비밀번호");
  EXPECT_NE(ui_map_text().find("focus chars: 0\t"), std::string::npos) << ui_map_text();
  tab();
  EXPECT_EQ(ui_map_keyboard_focus(), "로그인");
  EXPECT_EQ(ui_map_text().find("focus chars: "), std::string::npos) << ui_map_text();
  gui.click(700, 550, body);
  EXPECT_EQ(ui_map_keyboard_focus(), "");
  EXPECT_EQ(ui_map_text().find("focus: "), std::string::npos) << ui_map_text();
}

TEST(UiMap, WrittenWhenItChanges) {
  base::testing::TempDir with_log;
  EXPECT_EQ(run_scenario("WithDebugLogScenario", true, with_log.path()), 0);
  EXPECT_TRUE(fs::exists(with_log.path() / "quonvel" / std::string(kUiMapFile)));
  base::testing::TempDir without_log;
  EXPECT_EQ(run_scenario("WithoutDebugLogScenario", false, without_log.path()), 0);
  EXPECT_FALSE(fs::exists(without_log.path() / "quonvel" / std::string(kUiMapFile)));
}

}  // namespace
}  // namespace quonvel::viewer::gui
