/*
 * Tests patch_recording_metadata on real part files: the fixture encodes a short H.264 stream with
 * ffmpeg, writes it through open_part_file, add_sample and close_part_file, and keeps the moov and
 * udta offsets the writer reports. Each test then patches parts and compares bytes before and
 * after. It checks that only the udta, the moov size field and the file length change, that a
 * refused part stays byte for byte as it was, and that a part already carrying control_end is
 * skipped.
 */
#include "recorder/patch.h"

#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "recorder/io_error.h"
#include "recorder/part_writer.h"
#include "recorder/testing/boxes.h"
#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::TempDir;

class PatchRecordingMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test needs a really encoded stream, so without ffmpeg the whole fixture is skipped.
    if (!testing::tool_needed("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // The 10 here matches the frame count the ffprobe check later expects to read back.
    auto stream = testing::make_h264_stream(dir_.path() / "src.h264", "320x240", 10, {});
    ASSERT_TRUE(stream);
    units_ = testing::split_access_units(*stream);
    // The first access unit must carry the SPS and PPS that the avcC record is built from; at(0)
    // throws if the stream split into nothing.
    const AccessUnitScan scan = scan_access_unit(units_.at(0));
    const auto sps = parse_sps(*scan.sps);
    track_ = {.avcc = *build_avcc_record(*scan.sps, *scan.pps, *sps), .width = 320, .height = 240};
  }

  // A closed part written with `written_with`; the returned record carries `info`.
  FinishedPart closed_part(const std::string& name, const RecordingInfo& written_with,
                           const RecordingInfo& info) {
    FinishedPart part;
    part.path = dir_.path() / name;
    // `info` is what a later patch writes, which may differ from `written_with`, so the patched
    // udta can be larger or smaller than the one the file was closed with.
    part.info = info;
    part.start = start_;
    part.end = start_ + seconds(1);
    // The file is opened with metadata that has no end and no control end, and closed with the end
    // filled in, the same as a real part before control ends.
    auto w = open_part_file(part.path, track_, mp4_creation_time(start_),
                            build_recording_metadata(written_with, start_, {}, {}, 1));
    EXPECT_TRUE(w);
    for (std::size_t i = 0; i < units_.size(); ++i) {
      // The first sample is the key frame; each lasts 3000 ticks, so sample i starts at i * 3000.
      EXPECT_TRUE(add_sample(*w, testing::to_sample(units_[i]), i == 0, i * 3000, 3000));
    }
    auto closed =
        close_part_file(*w, build_recording_metadata(written_with, start_, part.end, {}, 1));
    EXPECT_TRUE(closed);
    part.moov_offset = closed->moov_offset;
    part.udta_offset = closed->udta_offset;
    return part;
  }

  static RecordingInfo info_named(std::string name) {
    RecordingInfo info;
    info.agent_name = std::move(name);
    info.from_ip = "198.51.100.7";
    info.to_ip = "203.0.113.5";
    info.connection_path = "PUNCH";
    // start_ lies 5 seconds after this control_start, so a control_end of start_ + 30 s is 35
    // seconds after control starts.
    info.control_start = WallTime(seconds(1735689600));
    return info;
  }

  // Everything up to the udta box, except the moov's size field, must be untouched.
  static void expect_only_udta_changed(const Bytes& before, const Bytes& after,
                                       const FinishedPart& p) {
    ASSERT_GE(after.size(), p.udta_offset);
    for (std::uint64_t i = 0; i < p.udta_offset; ++i) {
      // The moov's 4-byte size field is the one byte range before the udta that may change.
      if (i >= p.moov_offset && i < p.moov_offset + 4) continue;
      ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
    // Both size fields must reach exactly to the new end of the file, which is what a later patch
    // checks before it touches the part.
    EXPECT_EQ(testing::be32(after, p.moov_offset), after.size() - p.moov_offset);
    EXPECT_EQ(testing::be32(after, p.udta_offset), after.size() - p.udta_offset);
  }

  testing::ScopedTimeZone zone_{"UTC"};
  TempDir dir_;
  std::vector<Bytes> units_;
  VideoTrackConfig track_;
  WallTime start_ = WallTime(seconds(1735689605));
};

TEST_F(PatchRecordingMetadata, GrowsAndShrinksTheFileInPlace) {
  const RecordingInfo short_name = info_named("Desk");
  // A 300-character name makes the closed file's udta larger than the one patched in with "Desk",
  // so this part must shrink.
  const RecordingInfo long_name = info_named(std::string(300, 'L'));
  // Same facts as written (the control end texts are longer), and a file written with a longer
  // name than the facts now hold.
  std::vector<FinishedPart> parts = {closed_part("grow.mp4", short_name, short_name),
                                     closed_part("shrink.mp4", long_name, short_name)};
  const Bytes grow_before = testing::read_all(parts[0].path);
  const Bytes shrink_before = testing::read_all(parts[1].path);
  const WallTime control_end = start_ + seconds(30);

  // An empty failure list means both parts were rewritten.
  EXPECT_TRUE(patch_recording_metadata(parts, control_end).empty());
  for (const FinishedPart& p : parts) EXPECT_EQ(p.control_end, control_end);

  const Bytes grown = testing::read_all(parts[0].path);
  const Bytes shrunk = testing::read_all(parts[1].path);
  EXPECT_GT(grown.size(), grow_before.size());
  EXPECT_LT(shrunk.size(), shrink_before.size());
  expect_only_udta_changed(grow_before, grown, parts[0]);
  expect_only_udta_changed(shrink_before, shrunk, parts[1]);
  // With the same facts, the new udta bytes are identical whatever size the old udta had.
  EXPECT_EQ(Bytes(grown.begin() + parts[0].udta_offset, grown.end()),
            Bytes(shrunk.begin() + parts[1].udta_offset, shrunk.end()))
      << "both now hold the same facts";

  if (testing::tool_needed("exiftool")) {
    const auto out =
        testing::run_tool({"exiftool", "-s3", "-Comment", "-Category", parts[1].path.string()});
    // The exiftool checks look for the control end as a clock time in the UTC zone set by zone_,
    // 35 seconds after control_start.
    EXPECT_NE(out.out.find("제어 종료: 2025-01-01 00:00:35 (UTC+00:00)"), std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("제어 종료 2025-01-01 00:00:35"), std::string::npos) << out.out;
  }
  if (testing::tool_needed("ffprobe")) {
    const auto out =
        testing::run_tool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", parts[1].path.string()});
    // The sample data must still decode after the moov was resized.
    EXPECT_EQ(out.out, "10\n");
  }

  // Already patched parts are skipped.
  const WallTime later = control_end + seconds(60);
  // Both parts already have control_end, so nothing is rewritten and the earlier value and bytes
  // stay.
  EXPECT_TRUE(patch_recording_metadata(parts, later).empty());
  EXPECT_EQ(parts[0].control_end, control_end);
  EXPECT_EQ(testing::read_all(parts[0].path), grown);
}

// On a full disk the new metadata must not be written half-way: a udta whose size no longer
// ends at the end of the file would make every later attempt refuse the part.
TEST_F(PatchRecordingMetadata, FullDiskLeavesThePartAsItWasAndALaterAttemptWorks) {
  const RecordingInfo info = info_named("Desk");
  std::vector<FinishedPart> parts = {closed_part("full.mp4", info, info)};
  const Bytes before = testing::read_all(parts[0].path);
  const WallTime control_end = start_ + seconds(30);

  // The limit leaves only 10 bytes of room, less than the grown udta needs, so posix_fallocate
  // fails with EFBIG before any byte is written.
  const auto failures = testing::with_file_size_limit(
      before.size() + 10, [&] { return patch_recording_metadata(parts, control_end); });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].second, std::errc::file_too_large) << failures[0].second.message();
  // The length is unchanged too, since the failed reservation is truncated back to the old size.
  EXPECT_EQ(testing::read_all(parts[0].path), before);
  EXPECT_FALSE(parts[0].control_end);

  // Without the limit, the same part passes every structure check and is patched.
  EXPECT_TRUE(patch_recording_metadata(parts, control_end).empty());
  EXPECT_EQ(parts[0].control_end, control_end);
  expect_only_udta_changed(before, testing::read_all(parts[0].path), parts[0]);
}

TEST_F(PatchRecordingMetadata, RefusesChangedFilesAndLeavesThemAlone) {
  const RecordingInfo info = info_named("Desk");
  struct Case {
    const char* name;
    std::function<void(FinishedPart&)> change;
    std::error_code expected;
  };
  const std::error_code changed = make_error_code(RecorderErrc::StructureChanged);
  // Appended data breaks the moov's end; the shifted offsets land on a different box type; a udta
  // at the moov offset fails the inside-the-moov check; offsets past the end and a file cut to 4
  // bytes after the udta fail the size checks; a symlink makes the O_NOFOLLOW open fail with
  // ELOOP.
  const Case cases[] = {
      {"data appended by another tool",
       [](FinishedPart& p) { std::ofstream(p.path, std::ios::app | std::ios::binary) << "extra"; },
       changed},
      {"moov offset no longer a moov", [](FinishedPart& p) { p.moov_offset -= 8; }, changed},
      {"udta offset not a udta", [](FinishedPart& p) { p.udta_offset += 8; }, changed},
      {"udta offset outside the moov", [](FinishedPart& p) { p.udta_offset = p.moov_offset; },
       changed},
      {"offsets past the end", [](FinishedPart& p) { p.moov_offset = p.udta_offset = 1u << 30; },
       changed},
      {"file cut short", [](FinishedPart& p) { fs::resize_file(p.path, p.udta_offset + 4); },
       changed},
      {"file replaced by a link",
       [](FinishedPart& p) {
         const fs::path moved = p.path.string() + ".real";
         fs::rename(p.path, moved);
         fs::create_symlink(moved, p.path);
       },
       std::error_code(ELOOP, std::system_category())},
  };
  int n = 0;
  for (const Case& c : cases) {
    FinishedPart part = closed_part(fmt::format("case{}.mp4", n++), info, info);
    c.change(part);
    // For the symlink case the bytes that must stay unchanged are those of the renamed target.
    fs::path real = fs::is_symlink(part.path) ? fs::path(part.path.string() + ".real") : part.path;
    const Bytes before = testing::read_all(real);
    // n was already incremented, so each case's good part gets its own name.
    std::vector<FinishedPart> parts = {part, closed_part(fmt::format("ok{}.mp4", n), info, info)};

    const auto failures = patch_recording_metadata(parts, start_ + seconds(30));
    ASSERT_EQ(failures.size(), 1u) << c.name;
    EXPECT_EQ(failures[0].first, part.path) << c.name;
    EXPECT_EQ(failures[0].second, c.expected) << c.name << ": " << failures[0].second.message();
    EXPECT_EQ(testing::read_all(real), before) << c.name;
    EXPECT_FALSE(parts[0].control_end) << c.name;
    // A refused part does not stop the loop; the next part in the list is still patched.
    EXPECT_TRUE(parts[1].control_end) << c.name << ": the other part is still rewritten";
  }
  EXPECT_EQ(changed.message(), "MP4 구조가 녹화 당시와 다릅니다");

  std::vector<FinishedPart> missing = {closed_part("gone.mp4", info, info)};
  // Removing the file makes the open fail, and that system error is returned rather than
  // StructureChanged.
  fs::remove(missing[0].path);
  const auto failures = patch_recording_metadata(missing, start_);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].second, std::errc::no_such_file_or_directory);
  EXPECT_EQ(format_path_error(failures[0].first, failures[0].second),
            missing[0].path.string() + " (No such file or directory)");
}

}  // namespace
}  // namespace quonvel::recorder
