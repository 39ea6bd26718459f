#include "platform/choose_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/testing/tool_needed.h"
#include "platform/testing/shell.h"
#include "platform/testing/xvfb.h"

namespace quonvel::platform {
namespace {

namespace fs = std::filesystem;

// A fake zenity first on PATH: it writes its arguments, one a line, to a file, then prints
// and exits as told.
class FakeZenity : public ::testing::Test {
 protected:
  FakeZenity() {
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeZenity() override { ::setenv("PATH", old_path_.c_str(), 1); }

  void install(const std::string& body) {
    const fs::path script = dir_.path() / "zenity";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                          << (dir_.path() / "args").string() << "\necho noise >&2\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
  }
  std::vector<std::string> args() const {
    std::ifstream in(dir_.path() / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  base::testing::TempDir dir_;
  std::string old_path_;
};

TEST_F(FakeZenity, ChosenCancelledAndFailed) {
  struct Case {
    const char* name;
    std::string body;
    std::expected<std::optional<std::string>, std::string> want;
  };
  const Case cases[] = {
      {"chosen", "printf '/home/op/녹화 \"x\"\\n'; exit 0",
       std::optional<std::string>("/home/op/녹화 \"x\"")},
      {"cancelled", "exit 1", std::optional<std::string>()},
      {"failed", "exit 5", std::unexpected("zenity exit status 5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.body);
    EXPECT_EQ(choose_folder("title", ""), c.want);
  }
}

TEST_F(FakeZenity, TitleAndStartFolderTravelAsSingleArguments) {
  install("exit 1");
  ASSERT_TRUE(choose_folder("녹화 \"폴더\" 'a' $HOME; x", "-rf /tmp"));
  EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--directory",
                                              "--title=녹화 \"폴더\" 'a' $HOME; x",
                                              "--filename=-rf /tmp/"}));
  ASSERT_TRUE(choose_folder("t", ""));
  EXPECT_EQ(args(), (std::vector<std::string>{"--file-selection", "--directory", "--title=t"}));
}

// A pipe some other part of the process holds open without close-on-exec (as libdbus does for
// its bus launcher) must not reach the dialog, which may stay open for minutes.
TEST_F(FakeZenity, ChooserGetsNoneOfOurDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fds[1], &st), 0);
  // The chooser "picks" whatever our write end is in its own process, if it has one.
  install("readlink /proc/$$/fd/" + std::to_string(fds[1]) + "; exit 0");
  const auto got = choose_folder("t", "");
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(got) << got.error();
  EXPECT_NE(*got, std::optional<std::string>("pipe:[" + std::to_string(st.st_ino) + "]"));
}

TEST(ChooseFolder, MissingProgramIsAnError) {
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  base::testing::TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  auto result = choose_folder("t", "/");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(result);
}

// The real chooser on a private X server, answered the way a user with a keyboard would: the
// location field (Ctrl+L), a folder name relative to the one it opened in, Enter.
TEST(ChooseFolder, RealZenityAnsweredWithXdotool) {
  if (!base::testing::tool_needed("zenity")) GTEST_SKIP() << "zenity is not installed";
  if (!base::testing::tool_needed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  testing::Xvfb xvfb(1280, 1024);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  base::testing::TempDir dir;
  const fs::path start = dir.path() / "녹화 폴더";
  fs::create_directories(start / "inner");
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on a test display

  auto chosen = std::async(std::launch::async,
                           [&] { return choose_folder("Quonvel chooser test", start.string()); });
  std::string id;
  for (int i = 0; i < 400 && id.empty(); ++i) {
    id = testing::shell_output(
        "xdotool search --onlyvisible --name '^Quonvel chooser test$' 2>/dev/null | head -1");
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(id.empty()) << "the chooser never showed";
  testing::shell_output("xdotool windowfocus --sync " + id +
                        " key --delay 50 ctrl+l type --delay 20 inner/");
  testing::shell_output("xdotool key Return");
  if (chosen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Ends the chooser so that the waiting thread (and this test) can end.
    testing::shell_output("kill $(xdotool getwindowpid " + id + ")");
    FAIL() << "the chooser did not close";
  }
  const auto answer = chosen.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::optional<std::string>((start / "inner").string()));
}

}  // namespace
}  // namespace quonvel::platform
