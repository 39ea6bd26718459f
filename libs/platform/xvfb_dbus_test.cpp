// A process on the tests' private display must never fork a D-Bus launcher: the first library
// that asks for the session bus (SDL's start-up, on the session's audio thread) would fork from
// a process full of threads, and in a sanitizer build the child can hang on a lock another
// thread held at the fork, taking the asking thread with it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "base/shared_library.h"
#include "platform/testing/xvfb.h"

namespace quonvel::platform {
namespace {

std::atomic<int> forks{0};

// libdbus's own entry points, as SDL reaches them (opened at run time, as SDL does).
struct DbusError {
  const char* name;
  const char* message;
  unsigned int dummies;
  void* padding;
};
struct Dbus {
  void* (*bus_get_private)(int, DbusError*) = nullptr;
  void (*error_init)(DbusError*) = nullptr;
  void (*error_free)(DbusError*) = nullptr;
  void (*connection_close)(void*) = nullptr;
  void (*connection_unref)(void*) = nullptr;
};
constexpr int kSessionBus = 0;  // DBUS_BUS_SESSION

TEST(XvfbDbus, ConnectingToTheSessionBusForksNothing) {
  auto library = base::open_shared_library("libdbus-1.so.3");
  if (!library) GTEST_SKIP() << library.error();
  Dbus d;
  ASSERT_TRUE(base::bind_symbol(*library, "dbus_bus_get_private", d.bus_get_private));
  ASSERT_TRUE(base::bind_symbol(*library, "dbus_error_init", d.error_init));
  ASSERT_TRUE(base::bind_symbol(*library, "dbus_error_free", d.error_free));
  ASSERT_TRUE(base::bind_symbol(*library, "dbus_connection_close", d.connection_close));
  ASSERT_TRUE(base::bind_symbol(*library, "dbus_connection_unref", d.connection_unref));
  testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  // Counts fork() in this process (posix_spawn does not run these handlers; libdbus forks).
  static const bool counting = [] {
    return pthread_atfork(
               nullptr, [] { forks.fetch_add(1); }, nullptr) == 0;
  }();
  ASSERT_TRUE(counting);
  const int before = forks.load();
  DbusError error{};
  d.error_init(&error);
  // With a bus the caller's environment names, this connects; otherwise it must fail at once.
  if (void* connection = d.bus_get_private(kSessionBus, &error)) {
    d.connection_close(connection);
    d.connection_unref(connection);
  }
  d.error_free(&error);
  EXPECT_EQ(forks.load(), before) << "libdbus forked a bus launcher";
}

}  // namespace
}  // namespace quonvel::platform
