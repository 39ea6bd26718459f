/*
 * Tests the local file operations against real temporary folders. It covers listing order and
 * fields, case keys, tree copies with links, merges and failures, self-copy refusal, and the pane
 * operations. Each test creates its own TempDir. The helpers write and read whole files and render
 * a tree as sorted relative strings, so that entire trees can be compared in a single EXPECT_EQ.
 * The move test that crosses file systems needs /dev/shm to be on a different device from the
 * current directory, and it skips otherwise.
 */
#include "clipfiles/local_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace quonvel::clipfiles {
namespace {
namespace fs = std::filesystem;
using base::testing::TempDir;

void write_file(const fs::path& p, const std::string& data) {
  // Parent folders are created first, so a nested path can be written in one call.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // For i = 0, 1, 2 the bytes are 0, 7, 14. The i / 997 term shifts the cycle, so the data does
  // not repeat every 256 bytes and a misplaced block in a copy shows up as a mismatch.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 997) & 0xFF);
  return s;
}

std::vector<std::string> names_of(const std::vector<ListingEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Every path under root, relative, with "/" after folders and "@" before a link's target.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  // By default the iterator does not descend into links to folders, so a "loop" link back up the
  // tree is listed once and not walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // The symlink test has to come first, because is_directory follows the link.
    if (it->is_symlink()) {
      rel += " @" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      rel += "/";
    }
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LocalListing, FoldersFirstThenLowerCasedNames) {
  TempDir dir;
  write_file(dir.path() / "b.txt", "bb");
  fs::create_directory(dir.path() / "A");
  write_file(dir.path() / "a.txt", "a");
  fs::create_directory(dir.path() / "B");
  auto listing = list_local_dir(dir.path().string());
  ASSERT_TRUE(listing);
  // Folders "A" and "B" come first, then the files by key: "a.txt" sorts before "b.txt".
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"A", "B", "a.txt", "b.txt"}));
  EXPECT_TRUE((*listing)[0].is_dir);
  EXPECT_EQ((*listing)[0].size, 0u);
  EXPECT_EQ((*listing)[3].size, 2u);
  // modified is in seconds since the epoch, so a file written just now is well past this value.
  EXPECT_GT((*listing)[3].modified, 1'600'000'000u);
}

TEST(LocalListing, FullLowerCasingComparedByteWise) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"ÉCOLE", "école"}, {"STRAẞE", "straße"},  // capital sharp s
      {"ΟΔΟΣ", "οδος"},                          // final sigma
      {"İ", "i\xCC\x87"},                        // one letter lower-cases into two
      {"Abc", "abc"},
  };
  // Several of these cases change byte length, so the key cannot be produced by per-byte lowering.
  for (const auto& c : cases) EXPECT_EQ(listing_key(c.name), c.key) << c.name;

  std::vector<ListingEntry> rows = {{"éclair", 1, 0, false},
                                    {"Zeta", 2, 0, false},
                                    {"apple", 3, 0, false},
                                    {"Apple", 4, 0, false},
                                    {"zz", 0, 0, true}};
  sort_listing(rows);
  // "é" is 0xC3 0xA9 in UTF-8, after every ASCII letter; equal keys keep their order.
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"zz", "apple", "Apple", "Zeta", "éclair"}));
  // "zz" is a folder and "apple" is a file, so the folder precedes the file whatever their keys.
  EXPECT_TRUE(listing_order(rows[0], rows[1]));
  // "apple" and "Apple" have equal keys, so neither precedes the other in either direction.
  EXPECT_FALSE(listing_order(rows[1], rows[2]));
  EXPECT_FALSE(listing_order(rows[2], rows[1]));
}

TEST(LocalListing, LinksAreNotFollowedAndOldTimesAreZero) {
  TempDir dir;
  fs::create_directories(dir.path() / "real" / "inside");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  write_file(dir.path() / "old.txt", "x");
  struct timespec times[2] = {{-315619200, 0}, {-315619200, 0}};  // 1960-01-01
  // The negative seconds put the time before the epoch, which the listing must report as 0.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "old.txt").c_str(), times, 0), 0);
  auto listing = list_local_dir(dir.path().string());
  ASSERT_TRUE(listing);
  // "real" is a folder and comes first. "link" is not followed, so it is a file, and it sorts
  // before "old.txt".
  ASSERT_EQ(names_of(*listing), (std::vector<std::string>{"real", "link", "old.txt"}));
  const auto& link = (*listing)[1];
  EXPECT_FALSE(link.is_dir);
  EXPECT_EQ(link.size, (dir.path() / "real").string().size());  // the link's own size
  EXPECT_EQ((*listing)[2].modified, 0u);
}

TEST(LocalListing, RelativeAndMissingFoldersAreErrors) {
  // The backslash is just a character here; the text is refused because it does not start with
  // '/'.
  auto rel = list_local_dir("relative\\dir");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message(), "io error: 절대 경로가 아님: relative\\dir");
  auto missing = list_local_dir("/nonexistent-quonvel-folder/x");
  ASSERT_FALSE(missing);
  // The ENOENT comes from opening the missing folder.
  EXPECT_EQ(missing.error().message(), "io error: No such file or directory");
  EXPECT_EQ(absolute_path("").error(), "절대 경로가 아님: ");
  EXPECT_EQ(absolute_path("/a/b").value(), fs::path("/a/b"));
}

TEST(LocalCopy, TreeWithKoreanNamesEmptyFolderAndLargeFile) {
  TempDir dir;
  fs::path src = dir.path() / "원본";
  // The size is 3 MiB plus 3 bytes. Korean names exercise UTF-8 paths, and the empty folder checks
  // that folders with nothing in them are created too.
  auto big = pattern(3 * 1024 * 1024 + 3);
  write_file(src / "사진" / "큰 파일.bin", big);
  write_file(src / "메모.txt", "안녕하세요");
  fs::create_directories(src / "빈 폴더");
  ASSERT_TRUE(copy_local_tree(src, dir.path() / "사본"));
  EXPECT_EQ(tree_of(dir.path() / "사본"), tree_of(src));
  EXPECT_EQ(read_file(dir.path() / "사본" / "사진" / "큰 파일.bin"), big);
  EXPECT_EQ(read_file(dir.path() / "사본" / "메모.txt"), "안녕하세요");
}

TEST(LocalCopy, ReplacesFilesAndMergesFolders) {
  TempDir dir;
  write_file(dir.path() / "src" / "f.txt", "new");
  write_file(dir.path() / "src" / "sub" / "g.txt", "g");
  // The old content is longer than "new", so any leftover old bytes would show in the read.
  write_file(dir.path() / "dst" / "f.txt", "old and longer");
  write_file(dir.path() / "dst" / "keep.txt", "kept");
  ASSERT_TRUE(copy_local_tree(dir.path() / "src", dir.path() / "dst"));
  // "keep.txt" survives the copy because an existing folder is merged into, not replaced.
  EXPECT_EQ(tree_of(dir.path() / "dst"),
            (std::vector<std::string>{"f.txt", "keep.txt", "sub/", "sub/g.txt"}));
  EXPECT_EQ(read_file(dir.path() / "dst" / "f.txt"), "new");
  EXPECT_EQ(read_file(dir.path() / "dst" / "keep.txt"), "kept");
  // A single file onto an existing one.
  write_file(dir.path() / "one.txt", "1");
  write_file(dir.path() / "two.txt", "22");
  ASSERT_TRUE(copy_local_tree(dir.path() / "one.txt", dir.path() / "two.txt"));
  EXPECT_EQ(read_file(dir.path() / "two.txt"), "1");
}

TEST(LocalCopy, IntoItselfIsRefusedAndSourceKept) {
  TempDir dir;
  write_file(dir.path() / "d" / "f.txt", "content");
  write_file(dir.path() / "d" / "sub" / "g.txt", "g");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "alias");
  auto before = tree_of(dir.path());
  struct Case {
    fs::path src, dst;
    const char* text;
  } cases[] = {
      // A file pasted into its own folder gets exactly its own path.
      {dir.path() / "d" / "f.txt", dir.path() / "d" / "f.txt", "io error: 원본과 대상이 같습니다"},
      {dir.path() / "d", dir.path() / "d", "io error: 원본과 대상이 같습니다"},
      {dir.path() / "d", dir.path() / "d" / "d", "io error: 대상이 원본 폴더 안에 있습니다"},
      {dir.path() / "d", dir.path() / "d" / "sub" / "x" / "y",
       "io error: 대상이 원본 폴더 안에 있습니다"},
      // Reached through a link to the folder.
      {dir.path() / "d", dir.path() / "alias" / "copy", "io error: 대상이 원본 폴더 안에 있습니다"},
  };
  for (const auto& c : cases) {
    auto r = copy_local_tree(c.src, c.dst);
    ASSERT_FALSE(r) << c.dst;
    EXPECT_EQ(r.error().message(), c.text) << c.dst;
  }
  // None of the refused copies changed anything in the tree.
  EXPECT_EQ(tree_of(dir.path()), before);
  EXPECT_EQ(read_file(dir.path() / "d" / "f.txt"), "content");
  // copy_local_item adds its notice prefix to the error message.
  EXPECT_EQ(copy_local_item((dir.path() / "d").string(), (dir.path() / "d" / "in").string()),
            "복사 실패: io error: 대상이 원본 폴더 안에 있습니다");
  // A sibling whose name merely starts with the source's is not inside it.
  EXPECT_TRUE(copy_local_tree(dir.path() / "d", dir.path() / "d2"));
}

TEST(LocalCopy, LinksCopiedAsLinksOrContent) {
  TempDir dir;
  fs::path src = dir.path() / "src";
  write_file(src / "target.txt", "linked content");
  fs::create_directory_symlink("..", src / "loop");  // a cycle back up the tree
  fs::create_symlink("nowhere", src / "dangling");
  fs::create_symlink("target.txt", src / "file-link");
  ASSERT_TRUE(copy_local_tree(src, dir.path() / "dst"));
  // "loop" and "dangling" stay links with their original targets, "file-link" becomes a regular
  // file, and tree_of does not walk into "loop".
  EXPECT_EQ(tree_of(dir.path() / "dst"),
            (std::vector<std::string>{"dangling @nowhere", "file-link", "loop @..", "target.txt"}));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "dst" / "file-link"));
  EXPECT_EQ(read_file(dir.path() / "dst" / "file-link"), "linked content");
}

TEST(LocalCopy, FailureMidwayKeepsOldTargetAndLeavesNoTemporary) {
  TempDir dir;
  write_file(dir.path() / "src" / "a.txt", "a new");
  // A FIFO cannot be copied as a file. Names are copied in sorted order, so "a.txt" is done before
  // "b.pipe" fails, and "c.txt" is never reached.
  ASSERT_EQ(::mkfifo((dir.path() / "src" / "b.pipe").c_str(), 0600), 0);
  write_file(dir.path() / "src" / "c.txt", "c");
  write_file(dir.path() / "dst" / "b.pipe", "old b");
  auto r = copy_local_tree(dir.path() / "src", dir.path() / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "io error: Operation not supported");
  // a.txt was copied before the failure, b kept its old content, c was never reached.
  EXPECT_EQ(tree_of(dir.path() / "dst"), (std::vector<std::string>{"a.txt", "b.pipe"}));
  // Only two names are listed and b.pipe still holds its old text, so neither a partial copy nor a
  // temporary file was left.
  EXPECT_EQ(read_file(dir.path() / "dst" / "b.pipe"), "old b");
}

TEST(LocalOps, DeleteRenameAndNewFolder) {
  TempDir dir;
  fs::path p = dir.path();
  write_file(p / "real" / "kept.txt", "k");
  fs::create_directory_symlink(p / "real", p / "link");
  write_file(p / "tree" / "a" / "b.txt", "b");
  // The link to "real" is deleted as one item.
  EXPECT_EQ(delete_local_item((p / "link").string()), std::nullopt);
  EXPECT_EQ(read_file(p / "real" / "kept.txt"), "k");  // the link's target is untouched
  EXPECT_EQ(delete_local_item((p / "tree").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(p / "tree"));
  // The second delete fails on lstat because the tree is already gone.
  EXPECT_EQ(delete_local_item((p / "tree").string()), "삭제 실패: No such file or directory");
  EXPECT_EQ(delete_local_item("relative"), "삭제 실패: 절대 경로가 아님: relative");

  write_file(p / "x.txt", "x");
  write_file(p / "y.txt", "y");
  // Each of these names fails is_plain_name before the path is even examined.
  for (const char* bad : {"", "a/b", "a\\b", "..", "."}) {
    EXPECT_EQ(rename_local_item((p / "x.txt").string(), bad), "이름 변경 실패: 잘못된 이름") << bad;
  }
  // An existing item is never replaced by a rename.
  EXPECT_EQ(rename_local_item((p / "x.txt").string(), "y.txt"), "이름 변경 실패: File exists");
  EXPECT_EQ(read_file(p / "y.txt"), "y");
  EXPECT_EQ(rename_local_item((p / "x.txt").string(), "새 이름.txt"), std::nullopt);
  EXPECT_EQ(read_file(p / "새 이름.txt"), "x");
  // "/" has no parent folder to rename within.
  EXPECT_EQ(rename_local_item("/", "x"), "이름 변경 실패: 부모 폴더 없음");

  EXPECT_EQ(make_local_folder((p / "new").string()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(p / "new"));
  // mkdir gives EEXIST for a folder that is already there.
  EXPECT_EQ(make_local_folder((p / "new").string()), "새 폴더 실패: File exists");
  EXPECT_EQ(make_local_folder((p / "no" / "parent").string()),
            "새 폴더 실패: No such file or directory");
}

TEST(LocalOps, MoveWithinAndAcrossFileSystems) {
  TempDir dir;
  fs::path p = dir.path();
  write_file(p / "m" / "f.txt", "f");
  EXPECT_EQ(move_local_item((p / "m").string(), (p / "moved").string()), std::nullopt);
  EXPECT_EQ(read_file(p / "moved" / "f.txt"), "f");
  // rename fails with EINVAL rather than EXDEV, so there is no copy fallback and the source is
  // left intact.
  EXPECT_EQ(move_local_item((p / "moved").string(), (p / "moved" / "in").string()),
            "이동 실패: Invalid argument");
  EXPECT_TRUE(fs::exists(p / "moved" / "f.txt"));

  // The build folder and /dev/shm lie on different file systems: rename cannot, copy does.
  struct stat here {
  }, shm{};
  // The pid in the name keeps parallel test runs from clashing.
  fs::path local = fs::current_path() / ("qv-move-test-" + std::to_string(::getpid()));
  // The test is meaningful only when the two paths are on different devices.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::current_path().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  auto big = pattern(1024 * 1024 + 1);
  write_file(local / "tree" / "큰.bin", big);
  // The "up" link must be recreated as a link in the copy, not followed.
  fs::create_directory_symlink("..", local / "tree" / "up");
  fs::path away = fs::path("/dev/shm") / ("qv-move-test-" + std::to_string(::getpid()));
  // rename gives EXDEV here, so the tree is copied to /dev/shm and then the source is removed.
  EXPECT_EQ(move_local_item((local / "tree").string(), away.string()), std::nullopt);
  EXPECT_FALSE(fs::exists(local / "tree"));
  EXPECT_EQ(read_file(away / "큰.bin"), big);
  EXPECT_TRUE(fs::is_symlink(away / "up"));
  EXPECT_EQ(move_local_item(away.string(), (local / "back").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(away));
  EXPECT_EQ(read_file(local / "back" / "큰.bin"), big);
  // Cleanup ignores errors so that it cannot fail the test.
  std::error_code ec;
  fs::remove_all(local, ec);
  fs::remove_all(away, ec);
}

}  // namespace
}  // namespace quonvel::clipfiles
