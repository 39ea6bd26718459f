/*
 * Tests the receiving side of clipboard file sets end to end: a plan is built from real files,
 * streamed through the reliable sender with chunks reversed, written by ArchiveWriter and applied
 * to an in-memory clipboard. The fixture gives each test its own temporary root and points the
 * runtime and cache folders there, so the work folder and its archives sit inside it and go with
 * it. Further tests cover refused bundles, the order of top-level items, where the work folder
 * lives, what makes an extraction reusable, pruning of old extractions, and the file-list
 * fingerprint.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/remove_tree.h"
#include "base/testing/deep_tree.h"
#include "clipfiles/bundle_apply.h"
#include "clipfiles/work_folder.h"
#include "filexfer/clip_bundle_stream.h"
#include "protocol/clip_bundle.h"

namespace quonvel::clipfiles {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ClipFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is named after the process and the test, so parallel runs and different tests never
    // share a folder; a leftover from an earlier run is removed first.
    root_ = fs::temp_directory_path() /
            ("quonvel_clipfiles_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    (void)base::remove_tree(root_);
    // The work folder's location follows the two variables set below, which keeps every archive
    // and extraction under root_.
    fs::create_directories(root_ / "src");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  void TearDown() override { (void)base::remove_tree(root_); }

  fs::path write(const std::string& rel, std::string_view content) {
    fs::path p = root_ / "src" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Streams `plan` through a reliable sender into an archive, as the two clipboard threads do.
  IncomingClipBundle send(const protocol::ClipBundlePlan& plan, std::uint32_t gen) {
    // bundle_len is the stream's full byte count; the loop below checks that exactly that many
    // bytes reach the archive.
    auto [sender, bundle_len] = filexfer::start_clip_bundle_stream(gen, plan);
    // The writer is attached after construction because create returns an expected that must be
    // checked.
    IncomingClipBundle in{gen, protocol::offer_hash(plan), clip_incoming_archive(gen), nullptr};
    auto writer = ArchiveWriter::create(in.archive_path);
    EXPECT_TRUE(writer.has_value());
    in.writer = std::move(*writer);
    filexfer::ReorderBuffer reorder;
    reorder.expected_total = sender.total_chunks;
    std::uint64_t received = 0;
    // The tick cap ends the loop if the sender never completes; the expectations below then fail
    // instead of the test hanging.
    for (std::uint64_t tick = 0; !sender.complete() && tick < 10'000; ++tick) {
      auto chunks = filexfer::fill_send_window(sender, tick);
      // Reversing each window makes chunks arrive out of order, so the reorder buffer must hold
      // them until the gap fills; drain_in_order yields only contiguous blocks.
      std::reverse(chunks.begin(), chunks.end());  // arrive out of order
      for (auto& [seq, bytes] : chunks) {
        filexfer::insert_chunk(reorder, seq, bytes);
        filexfer::ack_chunk(sender, seq);
      }
      for (auto& block : filexfer::drain_in_order(reorder)) {
        received += block.size();
        in.writer->write(block);
      }
    }
    EXPECT_TRUE(reorder.complete());
    EXPECT_EQ(received, bundle_len);
    return in;
  }

  fs::path root_;
  platform::MemoryClipboard clipboard_;
  std::atomic<std::uint32_t> pastes_{0};
};

TEST_F(ClipFilesTest, PlanStreamExtractRoundTrip) {
  std::string big(40'000, 'x');
  // A repeating pattern of period 23 makes a misplaced or truncated block compare unequal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  write("d/x", "abc");
  write("d/sub/big.bin", big);
  // An empty file and an empty folder carry no content bytes but must still appear.
  write("d/empty", "");
  fs::create_directories(root_ / "src" / "d" / "hollow");
  // A non-ASCII name checks that paths pass through the bundle byte for byte.
  fs::path note = write("노트.txt", "가나다");
  auto plan = protocol::build_clip_bundle_plan({root_ / "src" / "d", note});
  ASSERT_TRUE(plan);

  std::vector<std::string> log;
  auto fp = apply_clip_bundle(send(*plan, 0x80000001), 7, clipboard_, pastes_,
                              [&](std::string_view l) { log.emplace_back(l); });
  ASSERT_TRUE(fp.has_value());
  EXPECT_EQ(pastes_.load(), 1u);
  auto items = clipboard_.get_file_list();
  // The plan's two roots come back as the two top items, in plan order.
  ASSERT_TRUE(items && items->size() == 2);
  EXPECT_EQ((*items)[0].filename(), "d");
  EXPECT_EQ((*items)[1].filename(), "노트.txt");
  EXPECT_EQ(*fp, file_list_fingerprint(*items));
  EXPECT_EQ(slurp((*items)[0] / "x"), "abc");
  EXPECT_EQ(slurp((*items)[0] / "sub" / "big.bin"), big);
  EXPECT_EQ(slurp((*items)[0] / "empty"), "");
  EXPECT_TRUE(fs::is_directory((*items)[0] / "hollow"));
  EXPECT_EQ(slurp((*items)[1]), "가나다");
  // The marker sits in the extraction folder, the parent of the items.
  EXPECT_TRUE(fs::exists(clip_complete_marker_path((*items)[0].parent_path())));
  EXPECT_FALSE(fs::exists(clip_incoming_archive(0x80000001)));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("apply: unpack 2개 hash="), std::string::npos) << log[0];

  // The same set again in the same session reuses the extraction; another session does not.
  fs::path first_folder = (*items)[0].parent_path();
  // Session 7 again yields the same key, so the completed extraction is reused; session 8 changes
  // the key and extracts anew. Each successful apply counts one paste: 3 in all.
  EXPECT_TRUE(apply_clip_bundle(send(*plan, 0x80000002), 7, clipboard_, pastes_).has_value());
  EXPECT_EQ(clipboard_.get_file_list()->front().parent_path(), first_folder);
  EXPECT_TRUE(apply_clip_bundle(send(*plan, 0x80000003), 8, clipboard_, pastes_).has_value());
  EXPECT_NE(clipboard_.get_file_list()->front().parent_path(), first_folder);
  EXPECT_EQ(pastes_.load(), 3u);
}

TEST_F(ClipFilesTest, UnsafeOrShortBundleLeavesTheClipboardAlone) {
  // This text must survive every refused case below.
  clipboard_.set_text("before");
  struct Case {
    std::string name;
    protocol::Bytes bundle;
    std::string reason;
  };
  // Each case is a header followed by raw content bytes; its reason is the text the log line must
  // end with in parentheses.
  protocol::Bytes traversal = protocol::encode_clip_bundle_header({{false, "../evil", 3}});
  traversal.insert(traversal.end(), {'b', 'a', 'd'});
  // The header promises 10 bytes but only one follows.
  protocol::Bytes short_content = protocol::encode_clip_bundle_header({{false, "f", 10}});
  short_content.push_back('x');
  std::string deep = "d";
  // Starts with one component and adds 64 more: 65 in all.
  for (int i = 0; i < 64; ++i) deep += "/d";  // 65 components
  protocol::Bytes too_deep = protocol::encode_clip_bundle_header({{true, deep, 0}});
  // An item named like the completion marker would take its place beside the set's items.
  const std::string marker(kCompleteMarkerName);
  protocol::Bytes marker_file =
      protocol::encode_clip_bundle_header({{false, "a", 1}, {false, marker, 4}});
  // One byte for entry a, then the four bytes of the marker entry.
  for (char ch : std::string_view("aPWN!")) marker_file.push_back(static_cast<std::uint8_t>(ch));
  protocol::Bytes marker_folder =
      protocol::encode_clip_bundle_header({{true, marker, 0}, {false, marker + "/x", 1}});
  marker_folder.push_back('x');
  for (const auto& c : {Case{"traversal", traversal, "unsafe path"},
                        Case{"short", short_content, "archive ended inside f"},
                        Case{"too deep", too_deep, "path too deep"},
                        Case{"marker as a file", marker_file, "reserved name " + marker},
                        Case{"marker as a folder", marker_folder, "reserved name " + marker}}) {
    // No flush here: apply_clip_bundle flushes the writer itself before extracting.
    IncomingClipBundle in{9, 0x1234, clip_incoming_archive(9), nullptr};
    in.writer = std::move(*ArchiveWriter::create(in.archive_path));
    in.writer->write(c.bundle);
    std::vector<std::string> log;
    EXPECT_FALSE(apply_clip_bundle(std::move(in), 1, clipboard_, pastes_, [&](std::string_view l) {
      log.emplace_back(l);
    })) << c.name;
    EXPECT_EQ(clipboard_.get_text(), "before");
    EXPECT_FALSE(fs::exists(clip_incoming_archive(9)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("apply: unpack 실패 hash=", 0), 0u) << log[0];
    EXPECT_TRUE(log[0].ends_with("(" + c.reason + ")")) << log[0];
    // Nothing of a refused bundle stays in the work folder.
    EXPECT_FALSE(fs::exists(clip_temp_subdir(clip_extract_key(0x1234, 9, 1)))) << c.name;
  }
  // Nothing escaped the work folder or landed beside it.
  EXPECT_FALSE(fs::exists(root_ / "evil"));
  EXPECT_FALSE(fs::exists(clip_temp_dir() / "evil"));
  EXPECT_EQ(pastes_.load(), 0u);
}

// A bundle may come back to a top-level item after others (a hand-made one, or a repeated
// name): each item is listed once, where its first entry is, and a repeated file keeps the
// last contents.
TEST_F(ClipFilesTest, TopLevelItemsListedOnceInTheOrderOfTheirFirstEntry) {
  const std::vector<protocol::ClipBundleEntry> entries = {
      {false, "b", 1}, {true, "a", 0}, {false, "a/x", 2}, {false, "c", 1},  {false, "a/y", 1},
      {false, "b", 2}, {true, "d", 0}, {false, "c", 1},   {true, "a/s", 0}, {false, "a/s/z", 1}};
  protocol::Bytes bundle = protocol::encode_clip_bundle_header(entries);
  // Contents go to the file entries in order: b=1, a/x=xx, c=3, a/y=y, b=bb, c=4, a/s/z=z, so b
  // and c end with their second contents.
  for (std::string_view contents : {"1", "xx", "3", "y", "bb", "4", "z"}) {
    bundle.insert(bundle.end(), contents.begin(), contents.end());
  }
  const fs::path archive = root_ / "bundle.qvf";
  {
    auto writer = ArchiveWriter::create(archive);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->write(bundle));
  }
  const fs::path out = root_ / "out";
  auto tops = extract_clip_bundle(archive, out);
  ASSERT_TRUE(tops.has_value()) << tops.error();
  EXPECT_EQ(*tops, (platform::PathList{out / "b", out / "a", out / "c", out / "d"}));
  EXPECT_EQ(slurp(out / "b"), "bb");
  EXPECT_EQ(slurp(out / "c"), "4");
  EXPECT_EQ(slurp(out / "a" / "x"), "xx");
  EXPECT_EQ(slurp(out / "a" / "y"), "y");
  EXPECT_EQ(slurp(out / "a" / "s" / "z"), "z");
  EXPECT_TRUE(fs::is_directory(out / "d"));
}

// A file set can be as large as 2 GiB and is held twice (archive and extraction): the work
// folder lives on disk in the cache folder, not in the small memory-backed runtime folder.
TEST_F(ClipFilesTest, WorkFolderLivesInThePrivateCacheFolder) {
  // The path follows XDG_CACHE_HOME set in SetUp.
  EXPECT_EQ(clip_temp_dir(), root_ / "cache" / "quonvel" / "quonvel_clip");
  // Only the owner may enter the cache folder.
  EXPECT_EQ(fs::status(root_ / "cache" / "quonvel").permissions() & fs::perms::all,
            fs::perms::owner_all);
  IncomingClipBundle in{5, 0, clip_incoming_archive(5), nullptr};
  // Creating the writer makes the .incoming folder under the cache, and nothing appears under the
  // runtime folder.
  in.writer = std::move(*ArchiveWriter::create(in.archive_path));
  EXPECT_TRUE(fs::exists(root_ / "cache" / "quonvel" / "quonvel_clip" / ".incoming"));
  EXPECT_FALSE(fs::exists(root_ / "run" / "quonvel" / "quonvel_clip"));
}

TEST_F(ClipFilesTest, CompletedFolderNeedsItsMarkerAndAnItem) {
  fs::path folder = clip_temp_subdir(42);
  fs::create_directories(folder);
  std::ofstream(folder / "file") << "x";
  EXPECT_FALSE(list_completed_clip_dir(42));  // no marker
  fs::remove(folder / "file");
  std::ofstream(clip_complete_marker_path(folder)) << "1";
  EXPECT_FALSE(list_completed_clip_dir(42));  // only the marker
  std::ofstream(folder / "file") << "x";
  auto items = list_completed_clip_dir(42);
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, platform::PathList{folder / "file"});
}

TEST_F(ClipFilesTest, PruneKeepsTheNewestSixtyFour) {
  // Sets both access and modification time to the given second.
  auto set_time = [](const fs::path& p, int seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  // 65 marked folders dated 2,000,000+i plus one unmarked folder dated 3,000,000 make 66; keeping
  // 64 removes the two oldest, 1000 and 1001.
  for (int i = 0; i < 65; ++i) {
    fs::path folder = clip_temp_subdir(1000 + i);
    fs::create_directories(folder);
    std::ofstream(clip_complete_marker_path(folder)) << "1";
    set_time(clip_complete_marker_path(folder), 2'000'000 + i);
  }
  // A folder without marker is dated by itself: newer than every marker here, so it stays.
  fs::create_directories(clip_temp_subdir(1));
  set_time(clip_temp_subdir(1), 3'000'000);
  prune_clip_temp_dir();
  EXPECT_FALSE(fs::exists(clip_temp_subdir(1000)));
  EXPECT_FALSE(fs::exists(clip_temp_subdir(1001)));
  EXPECT_TRUE(fs::exists(clip_temp_subdir(1002)));
  EXPECT_TRUE(fs::exists(clip_temp_subdir(1)));
  prune_clip_temp_dir();  // 64 left: nothing more goes
  EXPECT_TRUE(fs::exists(clip_temp_subdir(1002)));
}

// An extraction folder too deep for std::filesystem::remove_all under the open-file limit
// (left by an older build, or by anything else) still goes when it is the oldest.
TEST_F(ClipFilesTest, PruneRemovesATreeDeeperThanTheDescriptorLimit) {
  for (int i = 0; i < 65; ++i) {
    fs::path folder = clip_temp_subdir(1000 + i);
    fs::create_directories(folder);
    std::ofstream(clip_complete_marker_path(folder)) << "1";
    struct timespec times[2] = {{2'000'000 + i, 0}, {2'000'000 + i, 0}};
    ::utimensat(AT_FDCWD, clip_complete_marker_path(folder).c_str(), times, 0);
  }
  // A 500-level tree inside the oldest folder, with the descriptor limit only 8 above what is open
  // now: removal must not hold one descriptor per level.
  ASSERT_TRUE(base::testing::make_deep_tree(clip_temp_subdir(1000) / "top", 500));
  base::testing::with_descriptor_limit(base::testing::open_descriptor_count() + 8, [] {
    prune_clip_temp_dir();
    return 0;
  });
  // 65 folders are one over the limit, so only the oldest goes.
  EXPECT_FALSE(fs::exists(clip_temp_subdir(1000)));
  EXPECT_TRUE(fs::exists(clip_temp_subdir(1001)));
}

// Values from Python's hash() of the same bytes with PYTHONHASHSEED=0 (SipHash-1-3, zero key).
TEST(FileListFingerprint, MatchesSipHash13) {
  EXPECT_EQ(siphash13(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0xc03bc3a0042630f2ull);
  EXPECT_EQ(file_list_fingerprint({}), 0xbd60acb658c79e45ull);
  // The same two paths in either order give different fingerprints: order is part of the
  // fingerprint.
  EXPECT_EQ(file_list_fingerprint({"/tmp/a.txt", "/tmp/b"}), 0xbd0903d5d06c6218ull);
  EXPECT_EQ(file_list_fingerprint({"/tmp/b", "/tmp/a.txt"}), 0x09d22acfcbe63bc7ull);
  EXPECT_EQ(file_list_fingerprint({"/한글/파일.txt"}), 0x28f834e29d0fa0b0ull);
}

}  // namespace
}  // namespace quonvel::clipfiles
