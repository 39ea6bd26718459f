/*
 * Checks the planner against real files, each test in its own temporary folder named with the
 * process id and test name and removed before and after, and checks the header reader against
 * hand-built bytes: golden output, renamed clashing top-level names, the size limit, the offer
 * hash, and path and count bounds.
 */
#include "protocol/clip_bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quonvel::protocol {
namespace {

namespace fs = std::filesystem;

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("quonvel_bundle_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run of the same test under the same process id.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path write(const std::string& rel, std::string_view content) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when its path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path root_;
};

TEST_F(PlanTest, OneEmptyFileGivesTheTwentySixByteBundle) {
  auto plan = build_clip_bundle_plan({write("a.txt", "")});
  ASSERT_TRUE(plan);
  Bytes header = encode_clip_bundle_header(plan->entries);
  // Magic (4), count 1 (4), file flag 0 (1), path length 5 (4), the path (5) and size 0 (8): 26
  // bytes, none of them content.
  const Bytes expected = {'Q', 'V', 'F', '1', 0,   0, 0, 1, 0, 0, 0, 0, 5,
                          'a', '.', 't', 'x', 't', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(header, expected);
  EXPECT_EQ(plan->bundle_len(), 26u);
  EXPECT_EQ(plan->header_len, header.size());
}

TEST_F(PlanTest, FolderComesBeforeItsEntriesAndLinksToFoldersAreNotFollowed) {
  write("d/x", "abc");
  fs::create_directory_symlink(root_ / "d", root_ / "d" / "loop");  // would recurse forever
  auto plan = build_clip_bundle_plan({root_ / "d"});
  ASSERT_TRUE(plan);
  // Only d and d/x are expected: the link named loop yields no entry at all.
  std::vector<ClipBundleEntry> expected = {{true, "d", 0}, {false, "d/x", 3}};
  EXPECT_EQ(plan->entries, expected);
  EXPECT_EQ(plan->total, 3u);
  ASSERT_EQ(plan->file_paths.size(), 1u);
  EXPECT_EQ(plan->file_paths[0], root_ / "d" / "x");
}

// The receiver puts every top-level item in one folder, so items copied from different folders
// under one name would become one there: later ones get a number, as a file manager does.
// Names are compared without regard to ASCII case, as the receiving PC may do.
TEST_F(PlanTest, SameTopLevelNameTwiceGetsANumber) {
  const std::vector<fs::path> paths = {write("a/report.txt", "1"),
                                       write("b/report.txt", "22"),
                                       write("c/Report.txt", "333"),
                                       write("x/d/in", "4").parent_path(),
                                       write("y/d/in", "5").parent_path(),
                                       write("m/.profile", ""),
                                       write("n/.profile", "")};
  auto plan = build_clip_bundle_plan(paths);
  ASSERT_TRUE(plan);
  // report.txt is taken first; Report.txt folds onto it and "Report (2).txt" onto the second name,
  // so it gets 3 and keeps its case; .profile has no extension, so its number goes at the end.
  std::vector<ClipBundleEntry> expected = {
      {false, "report.txt", 1}, {false, "report (2).txt", 2}, {false, "Report (3).txt", 3},
      {true, "d", 0},           {false, "d/in", 1},           {true, "d (2)", 0},
      {false, "d (2)/in", 1},   {false, ".profile", 0},       {false, ".profile (2)", 0}};
  EXPECT_EQ(plan->entries, expected);
  // file_paths holds only files: index 1 is the second report, index 4 the fifth file, y/d/in.
  EXPECT_EQ(plan->file_paths[1], root_ / "b" / "report.txt");
  EXPECT_EQ(plan->file_paths[4], root_ / "y" / "d" / "in");
}

TEST_F(PlanTest, PlanFailsOrComesOutEmpty) {
  EXPECT_FALSE(build_clip_bundle_plan({}));
  EXPECT_FALSE(build_clip_bundle_plan({root_ / "missing"}));  // vanished: skipped, then empty
  fs::path locked = root_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::none);
  // A root user can list a folder without permissions, so the check is skipped there; permissions
  // are restored for TearDown's remove_all.
  if (::geteuid() != 0) EXPECT_FALSE(build_clip_bundle_plan({locked}));  // cannot be listed
  fs::permissions(locked, fs::perms::owner_all);
}

// The receiver ignores an announced bundle above 2 GiB, so the whole bundle, header included,
// must fit; sparse files keep this cheap.
TEST_F(PlanTest, WholeBundleMustFitTwoGibibytes) {
  fs::path big = write("big", "");
  // Eight fixed bytes plus 13 for the entry plus the three bytes of "big".
  std::uint64_t header = 8 + 13 + 3;
  // A file of 2^31 − 24 bytes makes the bundle exactly CLIP_FILES_MAX_TOTAL, the largest accepted;
  // one byte more fails.
  fs::resize_file(big, CLIP_FILES_MAX_TOTAL - header);
  auto plan = build_clip_bundle_plan({big});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->bundle_len(), CLIP_FILES_MAX_TOTAL);
  fs::resize_file(big, CLIP_FILES_MAX_TOTAL - header + 1);
  EXPECT_FALSE(build_clip_bundle_plan({big}));
}

TEST_F(PlanTest, OfferHashFollowsNamesSizesAndTimes) {
  fs::path a = write("a", "1");
  fs::path b = write("b", "22");
  auto first = build_clip_bundle_plan({a, b});
  auto again = build_clip_bundle_plan({a, b});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(offer_hash(*first), offer_hash(*again));
  // Moving the time back an hour changes only mtimes, yet the hash differs.
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(1));
  auto touched = build_clip_bundle_plan({a, b});
  EXPECT_NE(offer_hash(*first), offer_hash(*touched));
}

TEST(Fnv1a, KnownVectors) {
  // An empty input leaves the state at the offset basis.
  EXPECT_EQ(fnv1a_update(FNV1A_OFFSET_BASIS, as_bytes("")), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_update(FNV1A_OFFSET_BASIS, as_bytes("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_update(FNV1A_OFFSET_BASIS, as_bytes("foobar")), 0x85944171f73967e8ull);
}

Bytes header_with_path(std::string_view path) {
  // One file entry of size 0, so only the path decides acceptance.
  return encode_clip_bundle_header({{false, std::string(path), 0}});
}

TEST(BundleHeader, RefusesUnsafePaths) {
  // Each breaks one rule: parent component, absolute, drive prefix, backslash, empty or "."
  // component, empty path, NUL, invalid UTF-8, and 4,097 bytes, which fails the length check
  // before the path is read.
  const std::string refused[] = {"../a", "a/../b",
                                 "/a",   "C:x",
                                 "a\\b", "a//b",
                                 "a/.",  "",
                                 ".",    std::string("a\0b", 3),
                                 "\xFF", std::string(4'097, 'p')};
  for (const auto& path : refused) {
    Bytes header = header_with_path(path);
    MemoryBundleReader reader(header);
    EXPECT_FALSE(read_clip_bundle_header(reader).has_value()) << path.substr(0, 20);
  }
  // 4,096 bytes is the longest path accepted.
  for (const std::string& path : {std::string(4'096, 'p'), std::string("d/x.txt")}) {
    Bytes header = header_with_path(path);
    MemoryBundleReader reader(header);
    auto entries = read_clip_bundle_header(reader);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ((*entries)[0].path, path);
  }
}

TEST(BundleHeader, BoundsWhatAPeerCanAnnounce) {
  Bytes header = {'Q', 'V', 'F', '1', 0x00, 0x0F, 0x42, 0x41};  // 1,000,001 entries
  MemoryBundleReader many(header);
  EXPECT_EQ(read_clip_bundle_header(many).error(), "too many entries");

  Bytes at_limit = {'Q', 'V', 'F', '1', 0x00, 0x0F, 0x42, 0x40};  // allowed count, no entries
  MemoryBundleReader short_stream(at_limit);
  // A permitted count with no bytes behind it reserves nothing and fails on the first entry read.
  EXPECT_EQ(read_clip_bundle_header(short_stream).error(), "truncated header");

  Bytes bad_magic = {'Q', 'V', 'F', '2', 0, 0, 0, 0};
  MemoryBundleReader magic(bad_magic);
  EXPECT_FALSE(read_clip_bundle_header(magic).has_value());

  // At most 64 path components: deeper trees are hard to remove again.
  std::string deep = "d";
  // Builds 64 components with 63 slashes, the deepest allowed.
  for (int i = 1; i < 64; ++i) deep += "/d";
  Bytes at_depth = header_with_path(deep);
  MemoryBundleReader depth_ok(at_depth);
  EXPECT_TRUE(read_clip_bundle_header(depth_ok).has_value());
  Bytes past_depth = header_with_path(deep + "/d");
  MemoryBundleReader too_deep(past_depth);
  EXPECT_EQ(read_clip_bundle_header(too_deep).error(), "path too deep");

  // A folder entry's size is taken as 0 whatever the field says.
  Bytes folder = encode_clip_bundle_header({{true, "d", 77}});
  MemoryBundleReader reader(folder);
  EXPECT_EQ((*read_clip_bundle_header(reader))[0].size, 0u);
}

}  // namespace
}  // namespace quonvel::protocol
