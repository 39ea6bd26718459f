#include "base/diag.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/paths.h"
#include "base/testing/thread_names.h"
#include "base/testing/wait_until.h"
#include "base/thread.h"

namespace quonvel::base {
namespace {

namespace fs = std::filesystem;

// Each case runs in a child process: the debug-log switch is decided once per process.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quonvel_diag_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` in a forked child with QUONVEL_DEBUG_LOG set to `value` (nullptr: unset).
  static void in_child(const char* value, const std::function<void()>& body) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (value != nullptr) {
        ::setenv("QUONVEL_DEBUG_LOG", value, 1);
      } else {
        ::unsetenv("QUONVEL_DEBUG_LOG");
      }
      body();
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
  }

  std::string read(const char* name) {
    auto text = read_file(dir_ / "quonvel" / name);
    return text ? *text : std::string("<missing>");
  }

  fs::path dir_;
};

TEST_F(DiagTest, EmptyValueSwitchesDebugLoggingOn) {
  in_child("", [] {
    debug_log_write("quonvel_viewer_connect.txt", "first");
    debug_log_write("quonvel_viewer_connect.txt", "second");
    debug_log_line("quonvel_viewer_connect.txt", "line");
    debug_log_line("quonvel_viewer_connect.txt", 42);
  });
  EXPECT_EQ(read("quonvel_viewer_connect.txt"), "secondline\n42\n");
  auto mode = fs::status(dir_ / "quonvel" / "quonvel_viewer_connect.txt").permissions();
  EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir_ / "quonvel").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DiagTest, AReaderSeesEachWrittenContentWholeNeverPartOfIt) {
  // The UI map is polled by test drivers and tools while the program rewrites it. Reader and
  // writer both run in the child: a fork while another thread allocates could hang the child.
  const fs::path file = dir_ / "quonvel" / "quonvel_viewer_ui_map.txt";
  const fs::path verdict = dir_ / "verdict.txt";
  in_child("1", [&] {
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    std::atomic<bool> done{false};
    std::string seen = "whole";
    std::thread reader([&] {
      while (!done) {
        auto text = read_file(file);
        if (text && *text != a && *text != b) {
          seen = fmt::format("{} bytes", text->size());
          return;
        }
      }
    });
    for (int i = 0; i < 200; ++i) debug_log_write("quonvel_viewer_ui_map.txt", i % 2 ? b : a);
    done = true;
    reader.join();
    (void)write_private_file(verdict, seen);
  });
  EXPECT_EQ(*read_file(verdict), "whole") << "the reader saw the map cut short";
  EXPECT_EQ(read("quonvel_viewer_ui_map.txt"), std::string(256 * 1024, 'b'));
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "quonvel")) ++files;
  EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

TEST_F(DiagTest, UnsetCreatesNoFile) {
  in_child(nullptr, [] {
    debug_log_write("quonvel_viewer_gpu.txt", "x");
    debug_log_line("quonvel_viewer_gpu.txt", "y");
  });
  EXPECT_FALSE(fs::exists(dir_ / "quonvel" / "quonvel_viewer_gpu.txt"));
}

TEST_F(DiagTest, SwitchIsDecidedOnce) {
  in_child(nullptr, [] {
    (void)debug_log_enabled();
    ::setenv("QUONVEL_DEBUG_LOG", "1", 1);
    debug_log_line("quonvel_viewer_recv.txt", "late");
  });
  EXPECT_FALSE(fs::exists(dir_ / "quonvel" / "quonvel_viewer_recv.txt"));
}

TEST_F(DiagTest, LogIsNotWrittenThroughALink) {
  fs::create_directories(dir_ / "quonvel");
  fs::path victim = dir_ / "victim.txt";
  ASSERT_TRUE(write_private_file(victim, "keep"));
  fs::create_symlink(victim, dir_ / "quonvel" / "quonvel_viewer_connect.txt");
  in_child("1", [] { debug_log_write("quonvel_viewer_connect.txt", "overwritten"); });
  EXPECT_EQ(*read_file(victim), "keep");
}

TEST_F(DiagTest, PanicInSpawnedThreadWritesFileAndProcessLives) {
  std::atomic<bool> done{false};
  spawn_detached("panicky-worker-with-long-name", [&] {
    struct Flag {
      std::atomic<bool>& d;
      ~Flag() { d = true; }
    } flag{done};
    throw std::runtime_error("first failure");
  });
  // The report is written after the unwinding and before the thread ends: until the thread is
  // gone the file may be partly written. A wide margin: the backtrace takes long to make on a
  // loaded machine with the sanitizers.
  ASSERT_TRUE(
      testing::wait_until([&] { return done && testing::threads_named("panicky-worker-") == 0; },
                          std::chrono::seconds(30)));
  std::string text = read("quonvel_viewer_panic.txt");
  EXPECT_EQ(text.rfind("thread 'panicky-worker-with-long-name' panicked: first failure\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("backtrace"), std::string::npos);

  write_panic_file("second report");
  text = read("quonvel_viewer_panic.txt");
  EXPECT_EQ(text.rfind("second report\n", 0), 0u);
  EXPECT_EQ(text.find("first failure"), std::string::npos);
}

}  // namespace
}  // namespace quonvel::base
