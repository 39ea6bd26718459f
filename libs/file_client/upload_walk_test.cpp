/*
 * Tests the path rules and both upload walks on real temporary folders: the remote path join, the
 * entry-name and local-target checks, the 33-component depth cap, the link-cycle guard, and the
 * leaving out of folders whose names hold a backslash. Results are compared as exact vectors, so
 * the expectations also fix the walks' name order.
 */
#include "file_client/upload_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace quonvel::file_client {
namespace {

namespace fs = std::filesystem;
using filexfer::FileCmd;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The last case shows that an empty folder counts as non-POSIX and gets a backslash.
TEST(JoinRemotePath, Table) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\", "x", "C:\\x"},
      {"C:\\data", "x", "C:\\data\\x"},
      {"/srv", "a\\b", "/srv/a/b"},
      {"/srv/", "a", "/srv/a"},
      {"C:\\data", "a\\b", "C:\\data\\a\\b"},
      {"", "x", "\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_remote_path(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  }
}

TEST(SafeNames, EntryNamesAndLocalTargets) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"}) {
    EXPECT_FALSE(is_safe_entry_name(bad)) << bad;
  }
  EXPECT_FALSE(is_safe_entry_name(std::string("a\0b", 3)));
  for (const char* good : {"x", ".profile", "a.tar.gz", "...", "파일.txt"}) {
    EXPECT_TRUE(is_safe_entry_name(good)) << good;
  }
  // Each bad target trips a different check: not absolute, not lexically normal, doubled slash,
  // trailing slash, or a bare name.
  for (const char* bad :
       {"relative/x", "/tmp/../etc/x", "/tmp/./x", "/tmp//x", "/tmp/x/", "/tmp/..", "/", "x"}) {
    EXPECT_FALSE(is_safe_local_target(bad)) << bad;
  }
  for (const char* good : {"/tmp/x", "/home/u/Downloads/a.tar.gz", "/.profile"}) {
    EXPECT_TRUE(is_safe_local_target(good)) << good;
  }
}

TEST(WalkUploadFolder, TopThirtyThreeLevelsOfADeepTree) {
  base::testing::TempDir tmp;
  fs::path dir = tmp.path() / "t";
  fs::create_directory(dir);
  fs::path level = dir;
  touch(level / "f");
  // Builds a chain t/d/d/... 39 folders below t, with a file "f" in every folder: 40 files in all.
  for (int i = 1; i < 40; ++i) {
    level /= "d";
    fs::create_directory(level);
    touch(level / "f");
  }
  std::vector<WalkedFile> items;
  walk_upload_folder(dir.string(), "t", items);
  // With "t" at depth 1, files are taken down to depth 33: the top plus 32 "d" levels, 33 files.
  ASSERT_EQ(items.size(), 33u);
  std::string deepest = "t";
  for (int i = 1; i < 33; ++i) deepest += "\\d";
  // Name order: the sub-folder "d" comes before the file "f" at every level.
  EXPECT_EQ(items.front().second, deepest);
  // The top folder's own file comes last because "d" sorts before "f" at every level.
  EXPECT_EQ(items.back(), WalkedFile((dir / "f").string(), "t"));
  // A start already 33 components deep takes its own files only; 34 takes nothing.
  items.clear();
  walk_upload_folder(dir.string(), deepest, items);
  EXPECT_EQ(items.size(), 1u);
  items.clear();
  walk_upload_folder(dir.string(), deepest + "\\d", items);
  EXPECT_TRUE(items.empty());
}

TEST(WalkUploadFolder, LinkCycleIsWalkedOnce) {
  base::testing::TempDir tmp;
  fs::path dir = tmp.path() / "top";
  fs::create_directories(dir / "a");
  touch(dir / "a" / "f");
  // a/back leads to top, which is on the path while a is walked, so it is skipped; again leads to
  // a, which is no ancestor of itself, so a's file is taken twice.
  fs::create_directory_symlink("..", dir / "a" / "back");  // a/back -> top
  fs::create_directory_symlink(dir / "a", dir / "again");  // a second way into a, not a loop

  std::vector<WalkedFile> items;
  walk_upload_folder(dir.string(), "top", items);
  std::vector<WalkedFile> expected = {
      {(dir / "a" / "f").string(), "top\\a"},
      {(dir / "again" / "f").string(), "top\\again"},
  };
  EXPECT_EQ(items, expected);

  std::vector<FileCmd> cmds;
  std::uint64_t count = 0;
  collect_upload_cmds(dir.string(), "C:\\x", cmds, count);
  EXPECT_EQ(count, 2u);
  // Two QueueUpload commands and two NewFolder commands, one each for a and again.
  EXPECT_EQ(cmds.size(), 4u);
}

// A folder whose name holds a backslash would become other remote folders (".." among them):
// both walks leave it out. Files are kept, to be refused by name when their upload starts.
TEST(UploadWalks, FoldersTheRemoteSideWouldSplitAreLeftOut) {
  base::testing::TempDir tmp;
  fs::path dir = tmp.path() / "top";
  // On POSIX the backslashes are ordinary name characters, so this makes one folder named
  // "..\..\out" inside top.
  fs::create_directories(dir / "..\\..\\out");
  touch(dir / "..\\..\\out" / "f");
  fs::create_directories(dir / "ok");
  touch(dir / "ok" / "g");
  // A file with a backslash in its name passes through both walks.
  touch(dir / "a\\b.txt");
  std::vector<WalkedFile> items;
  std::vector<std::string> left_out;
  walk_upload_folder(dir.string(), "top", items, &left_out);
  std::vector<WalkedFile> expected = {
      {(dir / "a\\b.txt").string(), "top"},
      {(dir / "ok" / "g").string(), "top\\ok"},
  };
  EXPECT_EQ(items, expected);
  // Named for the operator (a file with such a name is refused when its upload comes up).
  EXPECT_EQ(left_out, (std::vector<std::string>{"..\\..\\out"}));

  std::vector<FileCmd> cmds;
  std::uint64_t count = 0;
  left_out.clear();
  collect_upload_cmds(dir.string(), "C:\\X", cmds, count, &left_out);
  EXPECT_EQ(left_out, (std::vector<std::string>{"..\\..\\out"}));
  std::vector<FileCmd> expected_cmds = {
      FileCmd{FileCmd::QueueUpload{{(dir / "a\\b.txt").string(), "C:\\X"}}},
      FileCmd{FileCmd::NewFolder{"C:\\X\\ok"}},
      FileCmd{FileCmd::QueueUpload{{(dir / "ok" / "g").string(), "C:\\X\\ok"}}},
  };
  EXPECT_EQ(cmds, expected_cmds);
  EXPECT_EQ(count, 2u);
}

TEST(CollectUploadCmds, FolderBeforeItsContents) {
  base::testing::TempDir tmp;
  fs::create_directory(tmp.path() / "s");
  touch(tmp.path() / "s" / "f");
  std::vector<FileCmd> cmds;
  std::uint64_t count = 0;
  collect_upload_cmds(tmp.path().string(), "C:\\X\\docs", cmds, count);
  std::vector<FileCmd> expected = {
      FileCmd{FileCmd::NewFolder{"C:\\X\\docs\\s"}},
      FileCmd{FileCmd::QueueUpload{{(tmp.path() / "s" / "f").string(), "C:\\X\\docs\\s"}}},
  };
  EXPECT_EQ(cmds, expected);
  EXPECT_EQ(count, 1u);
  // A folder that cannot be read adds nothing.
  collect_upload_cmds((tmp.path() / "missing").string(), "C:\\X", cmds, count);
  EXPECT_EQ(cmds.size(), 2u);
}

}  // namespace
}  // namespace quonvel::file_client
