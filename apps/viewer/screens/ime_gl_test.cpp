// A real input method on the real window: ibus with its Hangul engine on a private D-Bus and a
// private Xvfb, keys typed with xdotool. Skipped when ibus or ibus-hangul is not installed.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <stdlib.h>
#include <sys/types.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/tool_needed.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/testing/text_recorder.h"
#include "viewer/screens/session_ui.h"

namespace quonvel::viewer::screens {
namespace {

using namespace std::chrono_literals;
using base::testing::run_tool;
using base::testing::tool_needed;

constexpr const char* kEngine = "/usr/libexec/ibus-engine-hangul";

// Environment variables set for the test and put back after it.
class EnvScope {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = ::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class RealIme : public gui::testing::GalleryTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"dbus-daemon", "ibus-daemon", "ibus", "xdotool"}) {
      if (!tool_needed(tool)) GTEST_SKIP() << tool << " is missing: run scripts/install-deps";
    }
    if (!std::filesystem::exists(kEngine)) {
      if (base::testing::on_ci()) ADD_FAILURE() << "ibus-hangul is missing on CI";
      GTEST_SKIP() << "ibus-hangul is missing: run scripts/install-deps";
    }
    // ibus finds its bus by the display's number, so the X server comes first.
    xvfb_ = std::make_unique<platform::testing::Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    const auto home = dir_.path();
    for (const char* sub : {".config/glib-2.0/settings", ".cache", "run"})
      std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    // The Hangul engine starts in Hangul mode and lets the key ending a syllable through (its
    // event forwarding, on by default, is the real-program test's: viewer_ime_chat_e2e_test).
    std::ofstream(home / ".config/glib-2.0/settings/keyfile")
        << "[org/freedesktop/ibus/engine/hangul]\n"
           "initial-input-mode='hangul'\n"
           "use-event-forwarding=false\n";
    env_.set("HOME", home.string());
    env_.set("XDG_CONFIG_HOME", (home / ".config").string());
    env_.set("XDG_CACHE_HOME", (home / ".cache").string());
    env_.set("XDG_RUNTIME_DIR", (home / "run").string());
    env_.set("GSETTINGS_BACKEND", "keyfile");
    auto bus =
        run_tool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    ASSERT_EQ(bus.exit_code, 0) << "dbus-daemon did not start";
    std::istringstream lines(bus.out);
    std::string address;
    std::getline(lines, address);
    lines >> bus_pid_;
    ASSERT_FALSE(address.empty());
    env_.set("DBUS_SESSION_BUS_ADDRESS", address);
    ASSERT_EQ(run_tool({"ibus-daemon", "--daemonize", "--panel=disable", "--xim=false"}).exit_code,
              0);
    ibus_started_ = true;
    bool engine = false;
    for (int i = 0; i < 40 && !engine; ++i) {
      engine = run_tool({"ibus", "engine", "hangul"}).exit_code == 0;
      if (!engine) std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(engine) << "ibus did not take the hangul engine";
    // The program finds the daemon as ibus does; ibus's library keeps the config folder it
    // first saw for the process, so each test's daemon is named outright.
    std::string ibus_at = run_tool({"ibus", "address"}).out;
    while (!ibus_at.empty() && (ibus_at.back() == '\n' || ibus_at.back() == ' '))
      ibus_at.pop_back();
    ASSERT_FALSE(ibus_at.empty());
    env_.set("IBUS_ADDRESS", ibus_at);
    env_.set("SDL_IM_MODULE", "ibus");
    env_.set("SDL_VIDEODRIVER", "x11");
    reopen(0, 0);
    if (HasFatalFailure()) return;
    runtime().text_sink = &texts_;
    runtime().chat_edit = &edit_;
    ui_ = gui::new_ui_state("local", "123 456");
  }
  void TearDown() override {
    if (host_) runtime().chat_edit = nullptr;
    GalleryTest::TearDown();
    if (ibus_started_) run_tool({"ibus", "exit"});
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

  // One pass of `body` drawn to the window.
  void pass(const std::function<void()>& body) {
    texts_.clear();
    frame(body, "", false, 1);
  }
  // Focuses the window for the X server's own key events (xdotool without --window).
  void focus_window() {
    run_tool({"xdotool", "windowfocus", "--sync", std::to_string(x_window_id())});
  }
  // Types each key with the X server's test extension, running passes meanwhile; after each
  // key the passes go on for a while so the input method's answers arrive.
  void type_keys(const std::vector<std::string>& keys, const std::function<void()>& body,
                 const std::function<void()>& after_pass = nullptr) {
    for (const std::string& k : keys) drive({"xdotool", "key", k}, body, after_pass);
  }
  // Runs the tool, running passes meanwhile and for a while after it.
  void drive(const std::vector<std::string>& args, const std::function<void()>& body,
             const std::function<void()>& after_pass = nullptr) {
    {
      std::atomic<bool> finished{false};
      std::thread tool([&] {
        run_tool(args);
        finished = true;
      });
      const auto until = std::chrono::steady_clock::now() + 5s;
      int after_finish = 0;
      while (std::chrono::steady_clock::now() < until && after_finish < 20) {
        pass(body);
        if (after_pass) after_pass();
        if (finished) ++after_finish;
        SDL_Delay(10);
      }
      tool.join();
    }
  }

  base::testing::TempDir dir_;
  EnvScope env_;
  pid_t bus_pid_ = -1;
  bool ibus_started_ = false;
  gui::testing::TextRecorder texts_;
  gui::ChatEdit edit_;
  gui::UiState ui_;
};

TEST_F(RealIme, ChatBoxSendsWhatWasComposed) {
  ui_.chat_open = true;
  auto body = [&] { draw_session_ui(ui_); };
  for (int i = 0; i < 3; ++i) pass(body);
  ASSERT_TRUE(gui::chat_edit_has_focus(edit_));
  SDL_StartTextInput();
  focus_window();
  for (int i = 0; i < 10; ++i) pass(body);
  // "하" composing: drawn at the box's caret, not yet the box's text.
  type_keys({"g", "k"}, body);
  ASSERT_TRUE(texts_.painted("하")) << texts_.dump();
  EXPECT_EQ(edit_.text, "");
  save("chat_box_composing.png");
  type_keys({"s", "space", "d", "k", "s", "Return"}, body,
            [&] { gui::take_chat_box_input(ui_, edit_); });
  EXPECT_EQ(ui_.outgoing_texts, (std::vector<std::string>{"한 안"}));
  EXPECT_EQ(edit_.text, "");
}

TEST_F(RealIme, OneLineFieldKeepsItsLastSyllableOnEnter) {
  std::string field;
  bool focus = true, active = false;
  auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(60, 60));
    ImGui::SetNextWindowSize(ImVec2(360, 60));
    ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
    if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##one_line", &field);
    active = ImGui::IsItemActive();
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) pass(body);
  ASSERT_TRUE(active);
  SDL_StartTextInput();
  focus_window();
  for (int i = 0; i < 10; ++i) pass(body);
  type_keys({"g", "k", "s", "Return"}, body);
  EXPECT_EQ(field, "한");
  EXPECT_FALSE(active);  // Enter ended the edit after the syllable's commit
}

// A press on a button beside a one-line field (as the sign-in card's, or the file manager's
// beside its path) while 한 composes: the button finds 한 in the field, and nothing of it comes
// back to the field afterwards.
TEST_F(RealIme, AButtonPressedWhileComposingFindsTheSyllableInTheField) {
  std::string field, taken;
  bool focus = true;
  auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(60, 60));
    ImGui::SetNextWindowSize(ImVec2(360, 60));
    ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(250, 10));
    if (ImGui::Button("ok", ImVec2(80, 30))) taken = std::exchange(field, {});
    ImGui::SetCursorPos(ImVec2(10, 10));
    if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##one_line", &field);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) pass(body);
  SDL_StartTextInput();
  focus_window();
  for (int i = 0; i < 10; ++i) pass(body);
  type_keys({"g", "k", "s"}, body);
  ASSERT_TRUE(texts_.painted("한")) << texts_.dump();
  EXPECT_EQ(field, "");
  drive({"xdotool", "mousemove", "--window", std::to_string(x_window_id()), "350", "85", "click",
         "1"},
        body);
  EXPECT_EQ(taken, "한");
  for (int i = 0; i < 30; ++i) pass(body);
  EXPECT_EQ(field, "");
}

}  // namespace
}  // namespace quonvel::viewer::screens
