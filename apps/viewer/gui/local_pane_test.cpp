#include "viewer/gui/local_pane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/testing/temp_dir.h"
#include "protocol/file_msg.h"

namespace quonvel::viewer::gui {
namespace {
namespace fs = std::filesystem;
using base::testing::TempDir;

std::vector<std::string> names(const FilePaneState& pane) {
  std::vector<std::string> out;
  for (const auto& e : pane.listing) out.push_back(e.name);
  return out;
}

TEST(LocalPane, RefreshErrorsKeepTheListing) {
  FilePaneState pane;
  pane.listing = {{"kept", 1, 0, false}};
  pane.path = "relative\\dir";
  refresh_local_pane(pane);
  EXPECT_EQ(pane.error_text, "내 PC 오류: io error: 절대 경로가 아님: relative\\dir");
  EXPECT_EQ(names(pane), (std::vector<std::string>{"kept"}));
  pane.path = "/nonexistent-quonvel-folder";
  refresh_local_pane(pane);
  EXPECT_EQ(pane.error_text, "내 PC 오류: io error: No such file or directory");
  EXPECT_EQ(names(pane), (std::vector<std::string>{"kept"}));

  pane.path.clear();
  refresh_local_pane(pane);
  EXPECT_TRUE(pane.listing.empty());
  ASSERT_FALSE(pane.drives.empty());
  EXPECT_EQ(pane.drives[0], "/");
  EXPECT_EQ(pane.drive_labels[0], "로컬 디스크");
  EXPECT_EQ(pane.drives.size(), pane.drive_labels.size());
  // The drive list leaves the error line as it was.
  EXPECT_EQ(pane.error_text, "내 PC 오류: io error: No such file or directory");
}

TEST(LocalPane, CommandsRunInOrderWithTheirNotices) {
  TempDir dir;
  const std::string root = dir.path().string();
  std::ofstream(dir.path() / "f.txt") << "f";
  FilePaneState pane;
  pane.selection = {"old"};
  using C = LocalPaneCmd;
  pane.local_cmds = {
      C{C::ListDir{root}},
      C{C::NewFolder{root + "/new"}},
      C{C::Copy{root + "/f.txt", root + "/new/f.txt"}},
      C{C::Rename{root + "/f.txt", "a/b"}},
  };
  run_local_pane_cmds(pane);
  EXPECT_TRUE(pane.local_cmds.empty());
  EXPECT_EQ(pane.path, root);
  EXPECT_TRUE(pane.selection.empty());
  EXPECT_EQ(names(pane), (std::vector<std::string>{"new", "f.txt"}));
  EXPECT_TRUE(fs::exists(dir.path() / "new" / "f.txt"));
  // The failed rename's notice survives the re-listing after it.
  EXPECT_EQ(pane.error_text, "이름 변경 실패: 잘못된 이름");

  pane.local_cmds = {C{C::Copy{root + "/f.txt", root + "/f.txt"}}};
  run_local_pane_cmds(pane);
  EXPECT_EQ(pane.error_text, "복사 실패: io error: 원본과 대상이 같습니다");
  pane.local_cmds = {C{C::Move{root + "/f.txt", root + "/new/g.txt"}}, C{C::Delete{root + "/new"}}};
  run_local_pane_cmds(pane);
  EXPECT_EQ(pane.error_text, "");
  EXPECT_EQ(names(pane), (std::vector<std::string>{}));
  pane.local_cmds = {C{C::ShowDrives{}}};
  run_local_pane_cmds(pane);
  EXPECT_EQ(pane.path, "");
  EXPECT_EQ(pane.drives.front(), "/");
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocalPane, KnownFolderOpensTheFolderOrSaysItWasNotFound) {
  TempDir home;
  const fs::path docs = home.path() / "Dokumente";
  fs::create_directories(docs);
  std::ofstream(docs / "letter.txt") << "x";
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Gone\"\n";
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / ".config").string());

  using C = LocalPaneCmd;
  using protocol::KnownFolderKind;
  FilePaneState pane;
  pane.selection = {"old"};
  pane.error_text = "이전 알림";
  pane.local_cmds = {C{C::KnownFolder{static_cast<std::uint8_t>(KnownFolderKind::Documents)}}};
  run_local_pane_cmds(pane);
  EXPECT_EQ(pane.path, docs.string());
  EXPECT_EQ(names(pane), (std::vector<std::string>{"letter.txt"}));
  EXPECT_TRUE(pane.selection.empty());
  EXPECT_EQ(pane.error_text, "");

  // Music names a folder that is not there and has no fallback: the notice, and the pane stays.
  pane.selection = {"letter.txt"};
  pane.local_cmds = {C{C::KnownFolder{static_cast<std::uint8_t>(KnownFolderKind::Music)}}};
  run_local_pane_cmds(pane);
  EXPECT_EQ(pane.error_text, "해당 폴더를 찾지 못했습니다.");
  EXPECT_EQ(pane.path, docs.string());
  EXPECT_EQ(names(pane), (std::vector<std::string>{"letter.txt"}));
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"letter.txt"}));

  // Home is always there.
  pane.local_cmds = {C{C::KnownFolder{static_cast<std::uint8_t>(KnownFolderKind::Home)}}};
  run_local_pane_cmds(pane);
  EXPECT_EQ(pane.path, home.path().string());
  EXPECT_EQ(pane.error_text, "");
}

}  // namespace
}  // namespace quonvel::viewer::gui
