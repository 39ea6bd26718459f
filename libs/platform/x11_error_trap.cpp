/*
 * Swallows X errors on registered connections and hands every other error to the handler found at
 * the first registration; that handler is installed once and never removed, and the display list,
 * saved handler and flag share one mutex.
 */
#include "platform/x11_error_trap.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quonvel::platform {
namespace {

std::mutex g_mutex;
std::vector<Display*> g_trapped;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int on_x11_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (std::find(g_trapped.begin(), g_trapped.end(), display) != g_trapped.end()) return 0;
    previous = g_previous;
  }
  // Called after the lock is released, so a previous handler that itself traps or untraps a
  // connection does not deadlock on the mutex.
  return previous ? previous(display, event) : 0;
}

}  // namespace

void trap_x11_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  g_trapped.push_back(display);
  if (!g_installed) {
    g_previous = XSetErrorHandler(on_x11_error);
    g_installed = true;
  }
}

void untrap_x11_errors(Display* display) {
  std::lock_guard lock(g_mutex);
  std::erase(g_trapped, display);
}

}  // namespace quonvel::platform
