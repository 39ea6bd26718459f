// The pre-session screens on the real window, GL renderer and fonts under Xvfb, drawn by the
// App's console frame. Every screen is saved as a PNG beside the test binary (listed in its
// index.html) and probed for the palette; xdotool and xclip drive the window and read the
// clipboard like an operator would.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/testing/tool_needed.h"
#include "viewer/app/console_screen.h"
#include "viewer/app/event_loop.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"
#include "viewer/gui/testing/gallery.h"
#include "viewer/gui/testing/text_recorder.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using client_core::DeviceEntry;

// Sets only these four fields; every other field keeps its default.
DeviceEntry pc(std::string id, std::string alias, bool online, bool busy = false) {
  DeviceEntry d;
  d.device_id = std::move(id);
  d.alias = std::move(alias);
  d.online = online;
  d.busy = busy;
  return d;
}

// The seven kinds of row.
std::vector<DeviceEntry> seven_rows() {
  // Covers, in order: the own PC, a locked PC, an offline PC woken through the relay, one woken
  // through the router, one with no way to wake, a busy one and an idle one.
  DeviceEntry locked = pc("locked", "회의실 PC", false);
  locked.locked = true;
  DeviceEntry relay = pc("relay", "사무실 데스크톱", false);
  relay.relay_wol_capable = true;
  DeviceEntry router = pc("router", "집 서재 PC", false);
  router.router_wol_capable = true;
  // These router fields reappear in the router dialog opened later in
  // ConsoleWithRowsSlotsToastMenuAndDialogs.
  router.ddns_host = "home.example.net";
  router.wol_forward_port = 4009;
  return {pc("self", "이 컴퓨터", true),
          locked,
          relay,
          router,
          pc("none", "창고 노트북", false),
          pc("busy", "디자인팀 PC", true, true),
          pc("idle", "거실 PC", true)};
}

class ConsoleGallery : public gui::testing::GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    // A fatal failure in the base set-up leaves the window host unusable, so nothing further is
    // set up.
    if (HasFatalFailure()) return;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    app_ = std::make_unique<App>(clock_, AppConfig{"127.0.0.1", 9443, 9444});
    // Every painted text is recorded here; text_at and text_pixels look texts up in this record.
    runtime().text_sink = &texts_;
    runtime().clock = &clock_;  // the toast's time is the App's
    frame_host_ = console_frame_host(*host_);
    // A copy of the console services is kept for TearDown; the exit and wake actions are replaced
    // with counters or no-ops, so clicks neither end the process nor wake anything.
    saved_ = console_services();
    console_services().exit_app = [this](App&) { ++exits_; };
    console_services().wake_device = [](auto, auto, auto) {};
  }
  void TearDown() override {
    // Restored before the frame host goes away, so later tests see the real services again.
    console_services() = saved_;
    frame_host_.reset();
    GalleryTest::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // One frame of the App's console screen, with the window's events first.
  void frame() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_->process_event(e);
    // Cleared on every frame, so lookups refer only to the texts of the last frame drawn.
    texts_.clear();
    draw_console_screen(*app_, frame_host_.get());
  }
  void shot(const std::string& png, int frames = 3) {
    // Several frames are drawn before saving, so the saved picture is a later frame and not the
    // first one; menus and dialogs are given four.
    for (int i = 0; i < frames; ++i) frame();
    shows_ = {std::string("screen ") + screen_name(app_->screen)};
    save(png);
  }
  void signed_in() {
    app_->login_id = "alice@example.com";
    app_->password_used = "pw";
    app_->login_info = LoginInfo{"홍길동", {2, 5}, std::nullopt, 7, 6};
    app_->own_device_id = "self";
    app_->screen = ScreenState::Console{};
  }
  // A painted text's centre (of the last frame).
  ImVec2 text_at(std::string_view text) {
    // Centre = top-left corner + half the measured size; when the text is missing, the failure is
    // recorded and (-1, -1) is returned.
    auto t = texts_.find(text);
    EXPECT_TRUE(t) << text << "\n" << texts_.dump();
    if (!t) return ImVec2(-1, -1);
    const ImVec2 s = gui::text_size(text, t->size);
    return ImVec2(t->pos.x + s.x / 2, t->pos.y + s.y / 2);
  }
  // Some pixel of a painted text's box is the text's colour over the background at its
  // top-left corner, at least 60 % covered (small glyphs rarely cover a whole pixel).
  ::testing::AssertionResult text_pixels(std::string_view text, ImU32 colour) {
    auto t = texts_.find(text);
    if (!t) return ::testing::AssertionFailure() << "not painted: " << text;
    const ImVec2 s = gui::text_size(text, t->size);
    const auto size = host_->renderer().configured_size();
    auto px = [&](int x, int y, int c) {
      // The pixels are stored as rows of 4 bytes per pixel, so a pixel at (x, y) starts at (y ×
      // width + x) × 4.
      return static_cast<float>(pixels_[(static_cast<std::size_t>(y) * size[0] + x) * 4 + c]);
    };
    const int x0 = static_cast<int>(t->pos.x), y0 = static_cast<int>(t->pos.y);
    // The low byte of the ImU32 is read as red, the next byte as green and the third as blue.
    const float want[3] = {float(colour & 0xff), float((colour >> 8) & 0xff),
                           float((colour >> 16) & 0xff)};
    float bg[3], d[3], dd = 0;
    for (int c = 0; c < 3; ++c) {
      bg[c] = px(x0, y0, c);
      // d runs from the background to the wanted colour, and dd is its squared length.
      d[c] = want[c] - bg[c];
      dd += d[c] * d[c];
    }
    // When the colours are equal, dd is zero and the projection below would divide by it.
    if (dd < 1) return ::testing::AssertionFailure() << "text colour equals the background";
    // The scan is clipped to the configured framebuffer size, so a text at the edge does not read
    // past the buffer.
    for (int y = y0; y < y0 + static_cast<int>(s.y) && y < int(size[1]); ++y) {
      for (int x = x0; x < x0 + static_cast<int>(s.x) && x < int(size[0]); ++x) {
        float k = 0;
        // k is the pixel's position along the background-to-colour line (0 is background, 1 is
        // full colour), and `off` is its squared distance from that line. For example, with
        // background (0,0,0), colour (200,0,0) and pixel (150,5,0): k = 150·200/40000 = 0.75 and
        // off = 25, so the pixel passes.
        for (int c = 0; c < 3; ++c) k += (px(x, y, c) - bg[c]) * d[c];
        k /= dd;
        float off = 0;
        for (int c = 0; c < 3; ++c) {
          const float e = px(x, y, c) - (bg[c] + k * d[c]);
          off += e * e;
        }
        if (k > 0.6f && off < 20 * 20) return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "no pixel of " << text << " in its colour";
  }
  // Runs a tool while frames are drawn, until `done` holds or the tool ended (and a few frames
  // more for events still queued).
  bool drive(const std::vector<std::string>& argv, const std::function<bool()>& done,
             base::testing::ToolResult* result = nullptr) {
    std::atomic<bool> finished{false};
    base::testing::ToolResult out;
    // The tool runs on its own thread while this thread keeps drawing and polling the window;
    // otherwise the events the tool sends would not be processed.
    std::thread tool([&] {
      out = base::testing::run_tool(argv);
      finished = true;
    });
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until && !seen) {
      frame();
      seen = done();
      // Once the tool has exited, up to five more frames handle events that are still queued.
      if (finished && !seen) {
        for (int i = 0; i < 5 && !seen; ++i) {
          frame();
          seen = done();
        }
        break;
      }
      SDL_Delay(5);
    }
    tool.join();
    if (result) *result = out;
    return seen;
  }

  base::testing::TempDir config_;
  base::testing::FakeClock clock_;
  std::unique_ptr<App> app_;
  std::unique_ptr<ConsoleFrameHost> frame_host_;
  gui::testing::TextRecorder texts_;
  ConsoleServices saved_;
  int exits_ = 0;
};

TEST_F(ConsoleGallery, SignInAndCodeCards) {
  app_->login_id = "alice@example.com";
  shot("console_login.png");
  // Probes 10 px to the left of the button label's start, where the button's accent fill should
  // be.
  EXPECT_TRUE(probe(text_at("원격접속 시작").x - gui::text_size("원격접속 시작", 16).x / 2 - 10,
                    text_at("원격접속 시작").y, gui::ACCENT));
  EXPECT_TRUE(text_pixels("원격제어 관리 콘솔", gui::TEXT_MUTED));
  EXPECT_TRUE(window_present("mini_top"));

  app_->screen = ScreenState::LoginMessage{"아이디와 비밀번호를 입력하세요."};
  shot("console_login_message.png");
  EXPECT_TRUE(text_pixels("아이디와 비밀번호를 입력하세요.", gui::RED));

  app_->screen = ScreenState::LoggingIn{};
  shot("console_logging_in.png");
  EXPECT_TRUE(text_pixels("로그인 중...", gui::TEXT_MUTED));

  app_->screen = ScreenState::OtpPrompt{};
  app_->masked_email = "a***@example.com";
  app_->otp_code = "1234";
  shot("console_otp.png");
  EXPECT_TRUE(text_pixels("2차 인증", gui::TEXT));
  app_->otp_busy = true;
  shot("console_otp_busy.png");
  EXPECT_TRUE(text_pixels("인증 중...", gui::TEXT_MUTED));
}

TEST_F(ConsoleGallery, ConsoleWithRowsSlotsToastMenuAndDialogs) {
  signed_in();
  app_->devices = seven_rows();
  gui::show_toast_str(app_->ui, "이름을 바꿨습니다.", app_->now());
  shot("console_devices.png");
  EXPECT_TRUE(window_present("self_remote_devices"));
  EXPECT_TRUE(text_pixels("접속 가능", gui::GREEN));
  EXPECT_TRUE(text_pixels("고정형 PC", gui::TEXT));
  // (The pointer of a new X server rests at the screen's centre, over number 1.)
  const ImVec2 four = text_at("4");
  // Probes just below and to the left of the slot numbers: slot 4 should show the accent colour
  // and slot 2 the disabled fill.
  EXPECT_TRUE(probe(four.x - 16, four.y + 14, gui::ACCENT));
  const ImVec2 two = text_at("2");
  EXPECT_TRUE(probe(two.x - 16, two.y + 14, gui::DISABLED_FILL));
  EXPECT_TRUE(text_pixels("이름을 바꿨습니다.", gui::TEXT));

  // The menu of an offline PC that can be woken through the router, with its submenu.
  const unsigned long wid = x_window_id();
  ASSERT_NE(wid, 0u);
  const std::string w = std::to_string(wid);
  if (base::testing::tool_needed("xdotool")) {
    const ImVec2 row = text_at("집 서재 PC");
    drive({"xdotool", "mousemove", "--window", w, std::to_string(int(row.x)),
           std::to_string(int(row.y)), "click", "3"},
          [] { return false; });
    const ImVec2 wake = text_at("집 서재 PC");  // the menu opens at the pointer
    (void)wake;
    shot("console_menu.png", 4);
  }

  // The toast is cleared so it does not cover the dialogs in the shots that follow.
  app_->ui.toast.text.reset();
  app_->router_dialog = RouterDialog{"router", "집 서재 PC", "home.example.net", "4009"};
  shot("console_dialog_router.png", 4);
  EXPECT_TRUE(window_present("공유기 WOL"));
  EXPECT_TRUE(text_pixels("'집 서재 PC' 전원 켜기", gui::TEXT));
  // Resetting the target closes the router dialog before the rename dialog is opened.
  app_->router_dialog.target.reset();
  app_->rename_dialog = RenameDialog{"idle", "거실 PC"};
  shot("console_dialog_rename.png", 4);
  EXPECT_TRUE(window_present("이름 바꾸기"));
  screens::close_rename_dialog(app_->rename_dialog);
  app_->remove_confirm = std::pair<std::string, std::string>("none", "창고 노트북");
  shot("console_dialog_remove.png", 4);
  EXPECT_TRUE(window_present("목록에서 삭제"));
  EXPECT_TRUE(text_pixels("'창고 노트북'을(를) 목록에서 삭제할까요?", gui::TEXT));
}

TEST_F(ConsoleGallery, EmptyListAndWaitingScreens) {
  signed_in();
  shot("console_no_devices.png");
  EXPECT_FALSE(window_present("self_remote_devices"));

  app_->screen = ScreenState::Waiting{};
  shot("console_waiting.png");
  EXPECT_TRUE(text_pixels("서버에 연결 중...", gui::TEXT_MUTED));
  EXPECT_TRUE(window_present("kw_top"));

  // Only the phone's reconnection speaks of the phone; a registered PC's is a plain connect.
  constexpr std::string_view kPhone = "휴대폰 네트워크가 바뀌어 다시 연결하는 중...";
  // A reconnection deadline for a registered PC alone keeps the plain connecting text.
  app_->reconnect_deadline = app_->now() + std::chrono::seconds(90);
  shot("console_waiting_pc_reconnect.png");
  EXPECT_TRUE(text_pixels("서버에 연결 중...", gui::TEXT_MUTED));
  EXPECT_FALSE(texts_.find(kPhone));
  app_->reconnect_deadline.reset();
  app_->mobile_reconnect_deadline = app_->now() + std::chrono::seconds(60);
  shot("console_waiting_phone_reconnect.png");
  EXPECT_TRUE(text_pixels(kPhone, gui::TEXT_MUTED));
  app_->mobile_reconnect_deadline.reset();

  app_->screen = ScreenState::Waiting{"123456"};
  shot("console_waiting_number.png");
  auto four = texts_.find("4");
  ASSERT_TRUE(four);
  // Probes just to the left of the digit "4" of the number, where the number card's colour should
  // be.
  EXPECT_TRUE(probe(four->pos.x - 6, four->pos.y + 4, gui::CARD));
  EXPECT_TRUE(text_pixels("원격 인증 번호", gui::TEXT_MUTED));
}

TEST_F(ConsoleGallery, XdotoolClickOnAFreeSlotAndXclipReadsTheCopiedNumber) {
  if (!base::testing::tool_needed("xdotool") || !base::testing::tool_needed("xclip")) {
    GTEST_SKIP() << "xdotool or xclip is not installed";
  }
  const std::string w = std::to_string(x_window_id());
  signed_in();
  // Frames are drawn so that text_at can find the slot numbers.
  shot("");
  const ImVec2 three = text_at("3");
  EXPECT_TRUE(drive({"xdotool", "mousemove", "--window", w, std::to_string(int(three.x)),
                     std::to_string(int(three.y)), "click", "1"},
                    [&] { return app_->support_requested; }));
  EXPECT_EQ(app_->support_slot, 3);

  app_->screen = ScreenState::Waiting{"482913"};
  shot("");
  const ImVec2 copy = text_at("번호 복사");
  EXPECT_TRUE(drive({"xdotool", "mousemove", "--window", w, std::to_string(int(copy.x)),
                     std::to_string(int(copy.y)), "click", "1"},
                    [] { return SDL_HasClipboardText() == SDL_TRUE; }));
  base::testing::ToolResult out;
  // Frames keep being drawn while xclip runs, because the window owns the X clipboard selection
  // and must answer xclip's request through its event processing.
  drive(
      {"xclip", "-o", "-selection", "clipboard"}, [] { return false; }, &out);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "482913");
}

}  // namespace
}  // namespace quonvel::viewer::app
