// The viewer's own frameless window in the real quonvel-viewer, with a window manager (openbox,
// QUONVEL_E2E_WINDOW_MANAGER set) or without one, at a person's pace: the pointer shows the
// resize shapes on every border of the screens before a session, a maximised window dragged by
// its bar comes back under the pointer at its own size, and the chat window stays whole when the
// session's window is made small. Judged by the X server's own cursor, the window's geometry and
// state as X has them, the UI map and what the customer got.

#include <functional>

#include "viewer_hands_driver.h"

// After the driver: Xlib's macros would clash with names in its headers.
#include <X11/extensions/Xfixes.h>

namespace quonvel::e2e {
namespace {

// The pointer's shape as the X server shows it now: its size, hot spot and pixels. Two shapes
// compare equal when they look the same; the server names none of them.
struct PointerShape {
  int w = 0, h = 0, hot_x = 0, hot_y = 0;
  std::string pixels;
  bool operator==(const PointerShape&) const = default;
};

std::optional<PointerShape> cursor_shape() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  std::optional<PointerShape> shape;
  if (XFixesCursorImage* image = XFixesGetCursorImage(dpy)) {
    shape = PointerShape{image->width, image->height, image->xhot, image->yhot, {}};
    const std::size_t n = std::size_t{image->width} * image->height;
    for (std::size_t i = 0; i < n; ++i) {
      const auto argb = static_cast<std::uint32_t>(image->pixels[i]);
      shape->pixels.append(reinterpret_cast<const char*>(&argb), sizeof argb);
    }
    XFree(image);
  }
  XCloseDisplay(dpy);
  return shape;
}

std::string describe(const std::optional<PointerShape>& s) {
  if (!s) return "no cursor";
  return std::to_string(s->w) + "x" + std::to_string(s->h) + " hot " + std::to_string(s->hot_x) +
         "," + std::to_string(s->hot_y) + " #" + fnv1a_hex(s->pixels);
}

class ViewerWindowShape : public HandsDriver {
 protected:
  bool maximised() const {
    const std::string state = run({"xprop", "-id", window_, "_NET_WM_STATE"}).out;
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }

  // A point of the window on no control of the map, away from its border.
  std::optional<std::pair<int, int>> empty_spot() const {
    const auto [w, h] = window_size(window_);
    const auto map = viewer_->ui_map();
    for (const auto& [x, y] : {std::pair{20, h / 2},
                               {w - 20, h / 2},
                               {w / 2, h - 20},
                               {20, h - 20},
                               {w - 20, h - 20},
                               {w / 2, 60}}) {
      const bool on_control = std::any_of(map.begin(), map.end(), [&](const auto& entry) {
        const Rect& r = entry.second;
        return r.w > 0 && r.w < w - 40 && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      });
      if (!on_control) return std::pair{x, y};
    }
    return std::nullopt;
  }

  // The pointer's shape after it rested on the window's point (x, y) for a few passes.
  std::optional<PointerShape> shape_at(int x, int y) {
    // Two moves, as a hand makes many: under openbox the first move into the just shown
    // sign-in card left the pointer the window manager had shown.
    move(window_, x + 1, y);
    pace(200ms);
    move(window_, x, y);
    pace();
    return cursor_shape();
  }

  // The pointer on each of the eight borders of the window, 3 pixels in: the opposite sides
  // show one shape, the two diagonals one each, the four differ from each other and from the
  // shape on the window's inside, and the inside's comes back once the pointer leaves the border.
  void resize_shapes_on_every_border(const char* screen) {
    SCOPED_TRACE(screen);
    const auto spot = empty_spot();
    ASSERT_TRUE(spot) << read_file(viewer_->ui_map_file());
    const auto inside = shape_at(spot->first, spot->second);
    ASSERT_TRUE(inside);
    std::printf("[window shape] %s, inside at %d,%d: %s\n", screen, spot->first, spot->second,
                describe(inside).c_str());
    const auto [w, h] = window_size(window_);
    struct Border {
      const char* name;
      int x, y;
    };
    const Border borders[] = {
        {"left", 3, h / 2},       {"right", w - 4, h / 2},   {"top", w / 3, 3},
        {"bottom", w / 3, h - 4}, {"top left", 3, 3},        {"bottom right", w - 4, h - 4},
        {"top right", w - 4, 3},  {"bottom left", 3, h - 4},
    };
    std::map<std::string, std::optional<PointerShape>> shapes;
    for (const Border& b : borders) {
      shapes[b.name] = shape_at(b.x, b.y);
      std::printf("[window shape] %s, %s border: %s\n", screen, b.name,
                  describe(shapes[b.name]).c_str());
      EXPECT_NE(shapes[b.name], inside)
          << "the " << b.name << " border shows the inside's pointer: " << describe(inside);
    }
    const std::pair<const char*, const char*> same[] = {{"left", "right"},
                                                        {"top", "bottom"},
                                                        {"top left", "bottom right"},
                                                        {"top right", "bottom left"}};
    for (const auto& [a, b] : same) {
      EXPECT_EQ(shapes[a], shapes[b])
          << a << ": " << describe(shapes[a]) << ", " << b << ": " << describe(shapes[b]);
    }
    for (std::size_t i = 0; i < std::size(same); ++i) {
      for (std::size_t j = i + 1; j < std::size(same); ++j) {
        EXPECT_NE(shapes[same[i].first], shapes[same[j].first])
            << same[i].first << " and " << same[j].first << ": " << describe(shapes[same[i].first]);
      }
    }
    EXPECT_EQ(shape_at(spot->first, spot->second), inside)
        << "the resize pointer stayed on the window's inside";
  }
};

// The sign-in card, then the console after the sign-in: each of the window's eight borders
// shows its resize pointer, as the session's screen does.
TEST_F(ViewerWindowShape, TheScreensBeforeASessionShowTheResizePointerOnEveryBorder) {
  start_viewer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(viewer_->wait_control("비밀번호", 60s));
  pace();
  resize_shapes_on_every_border("the sign-in card");
  sign_in(1);
  ASSERT_FALSE(HasFatalFailure());
  pace();
  resize_shapes_on_every_border("the console");
}

// The sign-in card maximised with its own button, then dragged by its bar: the window leaves
// the maximised state at the size it had before, with the pointer over the middle of its width
// and near the bar's top, and follows the pointer from there. With no window manager, nothing
// maximises or moves the window: the drag leaves its place and size as they were.
TEST_F(ViewerWindowShape, AMaximisedWindowDraggedByItsBarRestoresUnderThePointer) {
  start_viewer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(viewer_->wait_control("최대화", 60s));
  pace();
  const Rect before = window_rect(window_);
  ASSERT_TRUE(click_control("최대화"));
  if (window_manager_) {
    ASSERT_TRUE(eventually([&] { return maximised() && window_rect(window_).w > before.w; }, 10s))
        << run({"xprop", "-id", window_}).out;
  }
  ASSERT_TRUE(viewer_->wait_control("최소화", 10s));
  pace();
  // A stretch of the bar right of the window's middle: the earlier width's middle is far from it.
  const auto minimise = viewer_->wait_control("최소화", 10s);
  ASSERT_TRUE(minimise);
  const Rect max_rect = window_rect(window_);
  const int grab_x = window_manager_ ? std::min(minimise->x - 150, max_rect.w * 3 / 4)
                                     : std::min(minimise->x - 150, before.w * 3 / 4);
  move(window_, grab_x, minimise->cy());
  pace(300ms);
  run({"xdotool", "mousedown", "1"});
  pace(200ms);
  for (int i = 0; i < 10; ++i) {
    run({"xdotool", "mousemove_relative", "--", "-12", "15"});
    pace(40ms);
  }
  pace(200ms);
  const auto pointer = pointer_location();
  run({"xdotool", "mouseup", "1"});
  pace(600ms);
  const Rect after = window_rect(window_);
  const std::string at = "window " + std::to_string(after.x) + "," + std::to_string(after.y) + " " +
                         std::to_string(after.w) + "x" + std::to_string(after.h) + ", pointer " +
                         std::to_string(pointer.first) + "," + std::to_string(pointer.second);
  std::printf("[window shape] maximised and dragged: before %d,%d %dx%d, %s\n", before.x, before.y,
              before.w, before.h, at.c_str());
  if (!window_manager_) {
    EXPECT_EQ(after.x, before.x) << at;
    EXPECT_EQ(after.y, before.y) << at;
    EXPECT_EQ(after.w, before.w) << at;
    EXPECT_EQ(after.h, before.h) << at;
    return;
  }
  EXPECT_FALSE(maximised()) << run({"xprop", "-id", window_, "_NET_WM_STATE"}).out;
  EXPECT_EQ(after.w, before.w) << at;
  EXPECT_EQ(after.h, before.h) << at;
  // Under the middle of its width and the bar, within the steps the bar waits before the drag
  // is the window manager's.
  EXPECT_NEAR(pointer.first - after.x, after.w / 2, 40) << at;
  EXPECT_NEAR(pointer.second - after.y, 22, 40) << at;
  // The restored window keeps its controls: its own maximise button is back.
  EXPECT_TRUE(viewer_->wait_control("최대화", 10s));
}

// The chat window moved toward the window's lower right, then the session's window made
// smaller twice (to 1240x600, then to its smallest): the chat window stays whole inside it, and
// its box still sends the customer what is typed there.
TEST_F(ViewerWindowShape, TheChatWindowStaysWholeInASmallWindow) {
  open_session_with(Pc::Customer);
  ASSERT_FALSE(HasFatalFailure());
  auto box = chat_box();
  ASSERT_TRUE(box);
  pace();
  // Its title bar: the row of its fold button.
  const auto title = viewer_->wait_control("접기", 10s);
  ASSERT_TRUE(title) << read_file(viewer_->ui_map_file());
  {
    const auto [w, h] = window_size(window_);
    move(window_, title->x + 60, title->cy());
    pace(300ms);
    run({"xdotool", "mousedown", "1"});
    pace(200ms);
    const int dx = std::max(0, w - 60 - (box->x + box->w)) / 10;
    const int dy = std::max(0, h - 20 - (box->y + box->h)) / 10;
    for (int i = 0; i < 10; ++i) {
      run({"xdotool", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy)});
      pace(40ms);
    }
    run({"xdotool", "mouseup", "1"});
    pace();
  }
  const std::pair<int, int> sizes[] = {{1240, 600}, {880, 560}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    run({"xdotool", "windowsize", "--sync", window_, std::to_string(w), std::to_string(h)});
    pace(800ms);
    const auto [ww, wh] = window_size(window_);
    look("chat_in_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    EXPECT_EQ(ww, w);
    EXPECT_EQ(wh, h);
    for (const char* part : {"채팅 입력", "보내기", "접기"}) {
      bool whole = false;
      Rect r{};
      eventually(
          [&] {
            const auto map = viewer_->ui_map();
            for (auto [it, end] = map.equal_range(part); it != end; ++it) {
              r = it->second;
              whole = r.w > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= ww && r.y + r.h <= wh;
              if (whole) return true;
            }
            return false;
          },
          5s);
      EXPECT_TRUE(whole) << part << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                         << " in a window of " << ww << "x" << wh << "\n"
                         << read_file(viewer_->ui_map_file());
    }
  }
  const LogCursor log = log_mark();
  ASSERT_TRUE(focus_field("채팅 입력"));
  type("small window");
  key("Return");
  EXPECT_TRUE(log.wait_for("chat line from the viewer: small window", 20s)) << log.text();
  EXPECT_EQ(keys_of(events_since(log)), std::vector<std::string>{});
}

}  // namespace
}  // namespace quonvel::e2e
