/*
 * Checks the recording folder functions on real files in temporary directories. Cleaning and
 * naming are checked against tables of inputs and expected text. Collision and pruning tests
 * create part files, links and folders, then compare the directory listing with the expected set.
 * Free space is compared with df's reading of the same folder.
 */
#include "recorder/store.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One byte is enough: the code under test looks only at names and file types.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// A set keeps comparisons independent of directory iteration order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(AgentFileText, CleaningTable) {
  struct Case {
    const char* name;
    const char* id;
    std::string text;
  };
  // The trailing U+0085 is dropped rather than turned into '-', so that row relies on
  // trim_white_space treating it as white space while the middle one is replaced. The Hangul row
  // keeps its space and ignores the identifier because the name is not empty.
  const Case cases[] = {
      {"  Desk: support/1.  ", "", "Desk- support-1"},
      {"my_name", "", "my-name"},
      {"", "  ops@example.com ", "ops@example.com"},
      {"", "", "agent"},
      {" . . ", "", "agent"},
      {"..hidden..", "", "hidden"},
      {"a*b?c\"d<e>f|g\\h", "", "a-b-c-d-e-f-g-h"},
      {"tab\there\x7f"
       "del\u0085x\u0085",
       "", "tab-here-del-x"},
      {"상담원 김철수", "x", "상담원 김철수"},
  };
  for (const Case& c : cases) {
    RecordingInfo info;
    info.agent_name = c.name;
    info.agent_id = c.id;
    EXPECT_EQ(agent_file_text(info), c.text) << c.name;
  }
  // 60 characters are cut to 40; a multi-byte character counts as one.
  RecordingInfo long_name;
  // Two ASCII letters plus 58 syllables make 60 code points, and the first 40 are the letters and
  // 38 syllables.
  long_name.agent_name = "ab";
  std::string expected = "ab";
  for (int i = 0; i < 58; ++i) long_name.agent_name += "가";
  for (int i = 0; i < 38; ++i) expected += "가";
  EXPECT_EQ(agent_file_text(long_name), expected);
}

TEST(PartFileNames, NumberedAfterTheFirst) {
  EXPECT_EQ(format_part_file_name("Quonvel_20250101-120000_Desk", 0),
            "Quonvel_20250101-120000_Desk.mp4");
  EXPECT_EQ(format_part_file_name("Quonvel_20250101-120000_Desk", 1),
            "Quonvel_20250101-120000_Desk.mp4");
  EXPECT_EQ(format_part_file_name("Quonvel_20250101-120000_Desk", 2),
            "Quonvel_20250101-120000_Desk_p2.mp4");
  EXPECT_EQ(format_part_file_name("B", 1000), "B_p1000.mp4");
}

TEST(ChooseBaseName, AvoidsNamesInUse) {
  // The zone has a fixed nine-hour offset, so 11:00 UTC becomes the 200000 of the expected stamp
  // whatever the host's zone is.
  testing::ScopedTimeZone zone("Asia/Seoul");
  TempDir dir;
  RecordingInfo info;
  info.agent_name = "Desk";
  const WallTime start = WallTime(std::chrono::seconds(1735729200));  // 2025-01-01 11:00 UTC
  const std::string base = "Quonvel_20250101-200000_Desk";
  EXPECT_EQ(choose_base_name(dir.path(), info, start), base);

  // With the plain part present, the first free candidate is "-2".
  touch(dir.path() / (base + ".mp4"));
  EXPECT_EQ(choose_base_name(dir.path(), info, start), base + "-2");
  // Only a second part left of that recording: the name is still taken.
  fs::remove(dir.path() / (base + ".mp4"));
  touch(dir.path() / (base + "_p2.mp4"));
  EXPECT_EQ(choose_base_name(dir.path(), info, start), base + "-2");
  // A dangling link occupies the name as well.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / (base + "-2.mp4"));
  // "-2" is held by the dangling link and "-3" by its second part, so "-4" is the first free
  // candidate.
  touch(dir.path() / (base + "-3_p2.mp4"));
  EXPECT_EQ(choose_base_name(dir.path(), info, start), base + "-4");
  // A third part alone does not take the name.
  touch(dir.path() / (base + "-4_p3.mp4"));
  EXPECT_EQ(choose_base_name(dir.path(), info, start), base + "-4");
}

TEST(RecordingGroupKey, RecognisedNames) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
  };
  // Suffix search starts at the agent text, so an agent text of "p2" stays whole. "_p" without
  // digits and "_p12a" remain in the key. A 24-byte stem, a lowercase prefix, a bad stamp and
  // invalid UTF-8 give none.
  const Case cases[] = {
      {"Quonvel_20250101-120000_Desk.mp4", "Quonvel_20250101-120000_Desk"},
      {"Quonvel_20250101-120000_Desk_p2.MP4", "Quonvel_20250101-120000_Desk"},
      {"Quonvel_20250101-120000_Desk_p1000.Mp4", "Quonvel_20250101-120000_Desk"},
      {"Quonvel_20250101-120000_Desk-2_p2.mp4", "Quonvel_20250101-120000_Desk-2"},
      {"Quonvel_20250101-120000_Desk-x.mp4", "Quonvel_20250101-120000_Desk-x"},
      {"Quonvel_20250101-120000_Desk_p.mp4", "Quonvel_20250101-120000_Desk_p"},
      {"Quonvel_20250101-120000_Desk_p12a.mp4", "Quonvel_20250101-120000_Desk_p12a"},
      {"Quonvel_20250101-120000_p2.mp4", "Quonvel_20250101-120000_p2"},
      {"Quonvel_20250101-120000_x.mp4", "Quonvel_20250101-120000_x"},
      {"Quonvel_20250101-120000_.mp4", std::nullopt},
      {"quonvel_20250101-120000_Desk.mp4", std::nullopt},
      {"Quonvel_2025-01-01_Desk.mp4", std::nullopt},
      {"Quonvel_20250101-120000_Desk.mp4.part", std::nullopt},
      {"Quonvel_20250101-120000_Desk.mkv", std::nullopt},
      {"Quonvel_2025010a-120000_Desk.mp4", std::nullopt},
      {"Quonvel_20250101-120000-Desk.mp4", std::nullopt},
      {"Quonvel_20250101-120000_\xff.mp4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(recording_group_key(c.name), c.key) << c.name;
}

TEST(PruneRecordings, KeepsTheNewestGroupsWhole) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string a = "Quonvel_20250101-100000_A", b = "Quonvel_20250102-100000_B",
                    c = "Quonvel_20250103-100000_C", dd = "Quonvel_20250104-100000_D",
                    e = "Quonvel_20250105-100000_E";
  for (const std::string& base : {a, b, c, dd, e}) touch(d / (base + ".mp4"));
  touch(d / (a + "_p2.mp4"));
  // Key order from newest is E, D, C, B_P3, B, A. With keep 3 and E protected, E, D and C are
  // kept, and B_P3, B and A with its second part are deleted.
  touch(d / (b + "_P3.MP4"));  // "_P" is no part suffix: a group of its own
  touch(d / (c + "_p2.mp4"));
  touch(d / "notes.txt");
  // A lowercase prefix is not a recording name, so this file survives although its stamp is the
  // oldest.
  touch(d / "quonvel_20240101-100000_old.mp4");
  // A link and a folder with recording names are never touched, nor what the link points to.
  touch(d / "target.bin");
  // The link and folder names would sort oldest, but neither is a regular file, so neither is
  // grouped.
  fs::create_symlink(d / "target.bin", d / "Quonvel_20200101-000000_Link.mp4");
  fs::create_directory(d / "Quonvel_20200101-000000_Dir.mp4");

  const auto deleted = prune_recordings(d, 3, {e});
  std::set<std::string> deleted_names;
  for (const fs::path& p : deleted) deleted_names.insert(p.filename().string());
  EXPECT_EQ(deleted_names,
            (std::set<std::string>{a + ".mp4", a + "_p2.mp4", b + ".mp4", b + "_P3.MP4"}));
  EXPECT_EQ(names_in(d), (std::set<std::string>{c + ".mp4", c + "_p2.mp4", dd + ".mp4", e + ".mp4",
                                                "notes.txt", "quonvel_20240101-100000_old.mp4",
                                                "target.bin", "Quonvel_20200101-000000_Link.mp4",
                                                "Quonvel_20200101-000000_Dir.mp4"}));
}

TEST(PruneRecordings, ProtectedGroupsCountWhereverTheyStand) {
  struct Case {
    std::uint64_t keep;
    std::vector<std::string> protected_names;
    std::set<std::string> left;
  };
  const std::string k[] = {"Quonvel_20250101-100000_A", "Quonvel_20250102-100000_B",
                           "Quonvel_20250103-100000_C", "Quonvel_20250104-100000_D"};
  // A protected group is kept even when keep is 0, and a keep larger than the group count deletes
  // nothing.
  const Case cases[] = {
      {2, {k[0]}, {k[0], k[2], k[3]}},  // D, C fill the count; A stays as protected
      {1, {k[3]}, {k[3]}},
      {0, {}, {}},
      {0, {k[1]}, {k[1]}},
      {10, {}, {k[0], k[1], k[2], k[3]}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& base : k) touch(dir.path() / (base + ".mp4"));
    prune_recordings(dir.path(), c.keep, c.protected_names);
    std::set<std::string> left;
    // Dropping ".mp4" leaves the base names the cases expect.
    for (const std::string& name : names_in(dir.path()))
      left.insert(name.substr(0, name.size() - 4));
    EXPECT_EQ(left, c.left) << "keep " << c.keep;
  }
  // A folder that cannot be opened gives an empty list.
  EXPECT_TRUE(prune_recordings("/nonexistent/quonvel", 0, {}).empty());
}

TEST(FreeDiskSpace, MatchesDf) {
  TempDir dir;
  const auto measured = free_disk_space(dir.path());
  ASSERT_TRUE(measured);
  // -B1 reports bytes, and --output=avail gives a header line followed by the free-to-user figure,
  // the same quantity as f_bavail.
  const auto df = testing::run_tool({"df", "-B1", "--output=avail", dir.path().string()});
  ASSERT_EQ(df.exit_code, 0);
  // The number starts after the first newline, past the header.
  const std::uint64_t reported = std::stoull(df.out.substr(df.out.find('\n') + 1));
  // Others share the disk; allow for what they write between the two readings.
  const std::uint64_t diff = *measured > reported ? *measured - reported : reported - *measured;
  // A 64 MiB tolerance covers writes by other processes between the two readings.
  EXPECT_LE(diff, std::uint64_t{64} << 20) << *measured << " vs " << reported;
  // statvfs fails on a missing path, so the result is none.
  EXPECT_FALSE(free_disk_space(dir.path() / "missing"));
}

}  // namespace
}  // namespace quonvel::recorder
