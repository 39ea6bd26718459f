// The real program on a desktop that asks for a larger window scale, on an X server large enough
// for it. The scale comes from the desktop's own settings: GDK_SCALE in the environment, or the
// display's Xft.dpi resource. Every control is found through the UI map and clicked where the
// map says: the sign-in card's fields take the keyboard, the PC list's row opens the session,
// and a click on the picture reaches the remote PC at the place clicked.

#include <regex>

#include "viewer_driver.h"

// Last: Xlib's macros (None, Status) would clash with the names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quonvel::e2e {
namespace {

class ViewerScaleE2e : public ViewerE2e {
 protected:
  // Sets the display's resources as a desktop's settings daemon does (xrdb -merge).
  void set_resources(const std::string& text) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XCloseDisplay(dpy);
  }
  // Starts the viewer and finds its window; the font atlas is baked at this scale in a home of
  // its own and not offered to other tests (theirs is baked at 1).
  void start_scaled(const std::vector<std::string>& env) {
    launch_viewer(env, FontAtlas::Fresh);
    if (HasFatalFailure()) return;
    eventually([&] { return fs::exists(viewer_->ui_map_file()); }, 60s);
    window_ = viewer_window();
    ASSERT_FALSE(window_.empty()) << viewer_->output();
  }
  std::pair<int, int> window_size() const {
    auto geometry = run({"xdotool", "getwindowgeometry", window_});
    std::smatch m;
    if (!std::regex_search(geometry.out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) return {0, 0};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }

  // The window shows on a 2600 x 1700 screen: at scale 2 its least size is 1760 x 1120.
  platform::testing::Xvfb large_{2600, 1700};
};

TEST_F(ViewerScaleE2e, AtScaleTwoEveryClickLandsOnWhatIsDrawn) {
  ASSERT_TRUE(large_.ok()) << large_.error();
  start_scaled({"GDK_SCALE=2"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(viewer_->wait_control("원격접속 시작", 60s)) << viewer_->output();
  EXPECT_NE(viewer_->output().find("[gui] window scale 2\n"), std::string::npos)
      << viewer_->output();
  // The window at 80 % of the screen, its controls twice their logical size: the sign-in
  // button is 46 points high.
  const auto [w, h] = window_size();
  EXPECT_EQ(w, 2080);
  EXPECT_EQ(h, 1360);
  const auto button = viewer_->wait_control("원격접속 시작", 5s);
  ASSERT_TRUE(button);
  EXPECT_NEAR(button->h, 92, 2);

  // Each field is clicked where the map lists it and must take the keyboard; the PC list
  // follows the sign-in.
  sign_in(1);
  if (HasFatalFailure()) return;
  const Rect video = connect_first_pc(1);
  ASSERT_GT(video.w, 0);
  // Below the bar, which is 44 points (88 pixels) high.
  EXPECT_GE(video.y, 88);

  // A click on the picture a quarter of the way across and down reaches the PC there.
  const LogCursor log = log_mark();
  run({"xdotool", "windowfocus", "--sync", window_});
  const int x = video.x + video.w / 4, y = video.y + video.h / 4;
  run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(300ms);
  run({"xdotool", "click", "1"});
  auto down = log.wait_for(R"(agent PC-0001: input MouseDown button=0 x=(\d\.\d+) y=\d\.\d+)", 20s);
  ASSERT_TRUE(down) << log.text();
  EXPECT_NEAR(std::stod(*down), 0.25, 0.01);
  auto down_y =
      log.wait_for(R"(agent PC-0001: input MouseDown button=0 x=\d\.\d+ y=(\d\.\d+))", 5s);
  ASSERT_TRUE(down_y);
  EXPECT_NEAR(std::stod(*down_y), 0.25, 0.01);
  look("scale_2_session.png");
}

TEST_F(ViewerScaleE2e, TheDisplaysXftDpiSetsTheScale) {
  ASSERT_TRUE(large_.ok()) << large_.error();
  set_resources("Xft.antialias:\t1\nXft.dpi:\t144\n");
  if (HasFatalFailure()) return;
  start_scaled({});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(viewer_->wait_control("원격접속 시작", 60s)) << viewer_->output();
  EXPECT_NE(viewer_->output().find("[gui] window scale 1.5\n"), std::string::npos)
      << viewer_->output();
  const auto button = viewer_->wait_control("원격접속 시작", 5s);
  ASSERT_TRUE(button);
  EXPECT_NEAR(button->h, 69, 2);
  ASSERT_TRUE(focus_field("아이디"));
  look("scale_150_login.png");
}

}  // namespace
}  // namespace quonvel::e2e
