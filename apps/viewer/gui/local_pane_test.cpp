#include "viewer/gui/local_pane.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/testing/temp_dir.h"
#include "viewer/gui/file_pane.h"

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

// Files that arrive in (or leave) the folder shown are listed without a refresh; the
// selection keeps the rows still there. Another folder's change leaves the pane alone.
TEST(LocalPane, AChangeInTheFolderShownListsItAgain) {
  TempDir dir;
  const fs::path shown = dir.path() / "Downloads";
  fs::create_directories(shown);
  fs::create_directories(dir.path() / "other");
  std::ofstream(shown / "a.txt") << "a";
  std::ofstream(shown / "b.txt") << "b";
  FilePaneState pane;
  pane.local_cmds = {LocalPaneCmd{LocalPaneCmd::ListDir{shown.string()}}};
  run_local_pane_cmds(pane);
  pane.selection = {"a.txt", "b.txt"};

  std::ofstream(shown / "report.pdf") << "new";
  fs::remove(shown / "b.txt");
  relist_if_shown(pane, {(dir.path() / "other").string()});
  EXPECT_EQ(names(pane), (std::vector<std::string>{"a.txt", "b.txt"}));

  // The same folder, named with a trailing separator as a path joined by hand may be.
  relist_if_shown(pane, {(dir.path() / "other").string(), shown.string() + "/"});
  EXPECT_EQ(names(pane), (std::vector<std::string>{"a.txt", "report.pdf"}));
  EXPECT_EQ(pane.selection, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(pane.path, shown.string());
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

// Sets environment variables for the life of the object and puts the old values back.
class EnvOverride {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A favourite whose folder is missing lists the home folder itself; one that exists lists it;
// without a home folder nothing is listed and the notice says so.
TEST(LocalPane, KnownFoldersFallBackToTheHomeFolder) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "Downloads");
  std::ofstream(home / "note.txt") << "n";
  EnvOverride env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  using C = LocalPaneCmd;
  struct Case {
    std::uint8_t kind;
    fs::path folder;
  };
  for (const Case& c :
       {Case{5, home}, Case{6, home}, Case{1, home}, Case{3, home / "Downloads"}, Case{0, home}}) {
    SCOPED_TRACE(int{c.kind});
    FilePaneState pane;
    pane.error_text = "earlier";
    run_local_pane_cmd(pane, C{C::KnownFolder{c.kind}});
    EXPECT_EQ(pane.path, c.folder.string());
    EXPECT_EQ(pane.error_text, "");
    const std::vector<std::string> expected =
        c.folder == home ? std::vector<std::string>{"Downloads", "note.txt"}
                         : std::vector<std::string>{};
    EXPECT_EQ(names(pane), expected);
  }
  FilePaneState pane;
  run_local_pane_cmd(pane, C{C::KnownFolder{7}});
  EXPECT_EQ(pane.error_text, "해당 폴더를 찾지 못했습니다.");
  env.set("HOME", std::nullopt);
  pane.error_text.clear();
  run_local_pane_cmd(pane, C{C::KnownFolder{5}});
  EXPECT_EQ(pane.error_text, "해당 폴더를 찾지 못했습니다.");
  EXPECT_EQ(pane.path, "");
}

// Folders a and b both hold same.txt; b cannot be listed (no read permission) but its files can
// be deleted. After the failed listing the pane still shows a's rows, so it stays in a, and the
// delete that the dialog builds from the pane's path removes a/same.txt, never b's namesake.
// Runs as an unprivileged user (a child process drops root's rights, which ignore permissions).
TEST(LocalPane, AFailedListingKeepsThePathOfTheRowsShown) {
  TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(a / "same.txt") << "a";
  std::ofstream(b / "same.txt") << "b";
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(a, fs::perms::all);
  fs::permissions(a / "same.txt", fs::perms::all);
  fs::permissions(b, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                         fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    using C = LocalPaneCmd;
    UiState ui = new_ui_state("local", "");
    FilePaneState& pane = ui.local_pane;
    run_local_pane_cmd(pane, C{C::ListDir{a.string()}});
    if (names(pane) != std::vector<std::string>{"same.txt"}) ::_exit(11);
    pane.path = b.string();  // navigate_pane changes the path at once
    run_local_pane_cmd(pane, C{C::ListDir{b.string()}});
    if (pane.error_text != "내 PC 오류: io error: Permission denied") ::_exit(12);
    if (pane.path != a.string() || names(pane) != std::vector<std::string>{"same.txt"}) {
      ::_exit(13);
    }
    run_local_pane_cmd(pane, C{C::Delete{pane_join_path(ui, false, "same.txt")}});
    ::_exit(pane.error_text.empty() ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::permissions(b, fs::perms::all);
  EXPECT_FALSE(fs::exists(a / "same.txt")) << "the file shown is deleted";
  EXPECT_TRUE(fs::exists(b / "same.txt")) << "its namesake is not";
}

// A listing that fails with nothing listed before shows the drives.
TEST(LocalPane, AFailedFirstListingShowsTheDrives) {
  FilePaneState pane;
  run_local_pane_cmd(pane, LocalPaneCmd{LocalPaneCmd::ListDir{"/nonexistent-quonvel-folder"}});
  EXPECT_EQ(pane.error_text, "내 PC 오류: io error: No such file or directory");
  EXPECT_EQ(pane.path, "");
  EXPECT_TRUE(pane.listing.empty());
  ASSERT_FALSE(pane.drives.empty());
  EXPECT_EQ(pane.drives[0], "/");
}

}  // namespace
}  // namespace quonvel::viewer::gui
