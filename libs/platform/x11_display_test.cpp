// gtest before Xlib: Xlib's macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/testing/xvfb.h"
#include "platform/x11_display.h"

#include <X11/Xlib.h>

namespace quonvel::platform {
namespace {

using namespace std::chrono_literals;

// The X server killed under a process with two connections on two threads, each thread finding
// its broken connection in turn: whichever finds it first, the process ends once, with the line
// and status 1, through the main thread's end (the other thread waits for it). Xlib's own
// handler would call exit() on each of them.
TEST(X11DisplayDeathTest, ALostDisplayEndsTheProcessOnceThroughTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool other_first : {true, false}) {
    SCOPED_TRACE(other_first ? "another thread finds it first" : "the main thread finds it first");
    EXPECT_EXIT(
        {
          XInitThreads();
          testing::Xvfb xvfb;
          if (!xvfb.ok()) std::_Exit(90);
          Display* main_connection = XOpenDisplay(xvfb.display().c_str());
          Display* other_connection = XOpenDisplay(xvfb.display().c_str());
          if (!main_connection || !other_connection) std::_Exit(91);
          end_program_when_display_lost([] {
            std::fprintf(stderr, "ended by the main thread\n");
            std::fflush(stderr);
            std::this_thread::sleep_for(200ms);  // the other thread is held meanwhile
          });
          std::thread other([&] {
            if (!other_first) std::this_thread::sleep_for(1s);
            for (;;) {
              XNoOp(other_connection);
              XSync(other_connection, False);
              std::this_thread::sleep_for(5ms);
            }
          });
          other.detach();
          ::kill(xvfb.pid(), SIGKILL);
          if (other_first) std::this_thread::sleep_for(500ms);
          for (;;) {
            XNoOp(main_connection);
            XSync(main_connection, False);
            std::this_thread::sleep_for(5ms);
          }
        },
        ::testing::ExitedWithCode(kDisplayLostStatus),
        "\\[x11\\] 디스플레이 연결이 끊어졌습니다\\. 프로그램을 끝냅니다\\.\nended by the main "
        "thread\n");
  }
}

}  // namespace
}  // namespace quonvel::platform
