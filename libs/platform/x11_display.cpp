#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace quonvel::platform {

namespace {

std::function<void()> g_end_on_main;
std::thread::id g_main_thread;
int g_others_wait_ms = 5000;
std::atomic<bool> g_lost{false};
thread_local bool t_ending = false;

[[noreturn]] void end_now() {
  std::fflush(nullptr);
  ::_exit(kDisplayLostStatus);
}

int on_display_lost(Display*) {
  // A request made while this thread ends the program finds the broken connection again.
  if (t_ending) end_now();
  t_ending = true;
  if (!g_lost.exchange(true)) {
    std::fprintf(stderr, "%s\n", kDisplayLostLine);
    std::fflush(stderr);
  }
  if (!g_end_on_main) end_now();
  if (std::this_thread::get_id() == g_main_thread) {
    g_end_on_main();
    end_now();
  }
  // Another thread: the main thread ends the program. This one asks Xlib nothing more meanwhile
  // (returning would let Xlib call exit() here).
  std::this_thread::sleep_for(std::chrono::milliseconds(g_others_wait_ms));
  end_now();
}

}  // namespace

bool x11_display_opens(const char* name) {
  Display* dpy = XOpenDisplay(name);
  if (dpy == nullptr) return false;
  XCloseDisplay(dpy);
  return true;
}

void end_program_when_display_lost(std::function<void()> end_on_main_thread, int others_wait_ms) {
  g_end_on_main = std::move(end_on_main_thread);
  g_main_thread = std::this_thread::get_id();
  g_others_wait_ms = others_wait_ms;
  XSetIOErrorHandler(on_display_lost);
}

void end_quietly_when_display_lost() {
  XSetIOErrorHandler([](Display*) -> int { ::_exit(kDisplayLostStatus); });
}

}  // namespace quonvel::platform
