#include "platform/choose_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"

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

TEST(ChooseFolder, MissingProgramIsAnError) {
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  base::testing::TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  auto result = choose_folder("t", "/");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace quonvel::platform
