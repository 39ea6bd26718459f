#include "recorder/part_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "recorder/io_error.h"
#include "recorder/testing/boxes.h"
#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

namespace fs = std::filesystem;
using testing::BoxInfo;
using testing::TempDir;

constexpr std::uint32_t kFrameTicks = 3000;  // 30 frames per second at 90 kHz

RecordingInfo sample_info() {
  RecordingInfo info;
  info.agent_name = "Desk";
  info.agent_id = "desk01";
  info.from_ip = "198.51.100.7";
  info.from_lan_ip = "192.168.0.10";
  info.to_ip = "203.0.113.5";
  info.connection_path = "PUNCH";
  info.control_start = WallTime(std::chrono::seconds(1735689600));  // 2025-01-01 00:00:00 UTC
  return info;
}

// A recorded stream: access units made by ffmpeg, with the track they describe.
struct Fixture {
  fs::path stream_file;
  std::vector<Bytes> access_units;
  VideoTrackConfig track;
};

std::optional<Fixture> make_fixture(const fs::path& dir, const std::string& size, int frames) {
  Fixture f;
  f.stream_file = dir / "source.h264";
  auto stream = testing::make_h264_stream(f.stream_file, size, frames, {"-g", "30"});
  if (!stream) return std::nullopt;
  f.access_units = testing::split_access_units(*stream);
  const AccessUnitScan first = scan_access_unit(f.access_units.at(0));
  if (!first.sps || !first.pps) return std::nullopt;
  const auto info = parse_sps(*first.sps);
  if (!info) return std::nullopt;
  auto avcc = build_avcc_record(*first.sps, *first.pps, *info);
  f.track =
      VideoTrackConfig{.avcc = std::move(*avcc), .width = info->width, .height = info->height};
  return f;
}

FragmentWriter open_or_die(const fs::path& path, const VideoTrackConfig& track) {
  const WallTime start = sample_info().control_start + std::chrono::seconds(5);
  auto w =
      open_part_file(path, track, mp4_creation_time(start),
                     build_recording_metadata(sample_info(), start, std::nullopt, std::nullopt, 1));
  if (!w) throw std::runtime_error(w.error().message());
  return std::move(*w);
}

void add_access_units(FragmentWriter& w, const std::vector<Bytes>& units, std::size_t first,
                      std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    const bool key = scan_access_unit(units[i]).has_idr;
    ASSERT_TRUE(add_sample(w, testing::to_sample(units[i]), key, i * kFrameTicks, kFrameTicks));
  }
}

ClosedPart close_or_die(FragmentWriter& w, const WallTime end) {
  auto closed = close_part_file(
      w,
      build_recording_metadata(sample_info(), sample_info().control_start, end, std::nullopt, 1));
  if (!closed) throw std::runtime_error(closed.error().message());
  return *closed;
}

std::string probe(const fs::path& file, const std::string& entries) {
  return testing::run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", entries, "-of", "default=nw=1", file.string()})
      .out;
}

// The per-frame hashes of the decoded pictures, without the timestamps.
std::vector<std::string> frame_hashes(const fs::path& file) {
  const auto out = testing::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(),
                                      "-map", "0:v", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(out.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

bool have_media_tools() {
  return testing::tool_needed("ffmpeg") && testing::tool_needed("ffprobe");
}

std::map<std::string, std::string> exif_tags(const fs::path& file) {
  const auto out = testing::run_tool({"exiftool", "-G1", "-s", "-a", file.string()});
  std::map<std::string, std::string> tags;
  std::istringstream lines(out.out);
  for (std::string line; std::getline(lines, line);) {
    // "[Group]   Tag   : value"
    const auto close = line.find(']');
    const auto colon = line.find(" : ");
    if (line.empty() || line[0] != '[' || close == std::string::npos ||
        colon == std::string::npos) {
      continue;
    }
    std::string tag = line.substr(close + 1, colon - close - 1);
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    tags[line.substr(1, close - 1) + ":" + tag] = line.substr(colon + 3);
  }
  return tags;
}

std::vector<std::string> types_of(const std::vector<BoxInfo>& boxes) {
  std::vector<std::string> types;
  for (const BoxInfo& b : boxes) types.push_back(b.type);
  return types;
}

// 75 frames of 1080p with a key frame every 30: two fragments (60 + 15 samples), three sync
// samples. The closed part must decode to the very same pictures as the source stream.
TEST(PartFile, ClosedPartPlaysLikeTheSourceStream) {
  if (!have_media_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  TempDir dir;
  auto fixture = make_fixture(dir.path(), "1920x1080", 75);
  ASSERT_TRUE(fixture);
  ASSERT_EQ(fixture->access_units.size(), 75u);
  const fs::path part = dir.path() / "part.mp4";
  FragmentWriter w = open_or_die(part, fixture->track);
  add_access_units(w, fixture->access_units, 0, 75);
  EXPECT_EQ(w.moof_offsets.size(), 1u) << "the first 2 s are written while recording";
  const ClosedPart closed = close_or_die(w, sample_info().control_start + std::chrono::seconds(10));

  const std::string probed = probe(part, "stream=width,height,nb_read_frames,duration");
  EXPECT_NE(probed.find("width=1920"), std::string::npos) << probed;
  EXPECT_NE(probed.find("height=1080"), std::string::npos) << probed;
  EXPECT_NE(probed.find("nb_read_frames=75"), std::string::npos) << probed;
  EXPECT_NE(probed.find("duration=2.500000"), std::string::npos) << probed;
  const auto source_hashes = frame_hashes(fixture->stream_file);
  ASSERT_EQ(source_hashes.size(), 75u);
  EXPECT_EQ(frame_hashes(part), source_hashes);

  // ftyp, the retyped initial moov, (retyped moof, mdat) pairs, the final moov ending the file.
  const Bytes file = testing::read_all(part);
  const auto boxes = testing::top_level_boxes(file);
  EXPECT_EQ(types_of(boxes),
            (std::vector<std::string>{"ftyp", "free", "free", "mdat", "free", "mdat", "moov"}));
  EXPECT_EQ(boxes.back().offset, closed.moov_offset);
  EXPECT_EQ(boxes.back().offset + boxes.back().size, file.size());
  const auto moov_children = testing::list_boxes(file, closed.moov_offset + 8, file.size());
  EXPECT_EQ(types_of(moov_children), (std::vector<std::string>{"mvhd", "trak", "udta"}));
  EXPECT_EQ(moov_children.back().offset, closed.udta_offset);

  const auto stss = testing::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stss"});
  ASSERT_TRUE(stss);
  EXPECT_EQ(testing::full_box_u32s(file, *stss), (std::vector<std::uint32_t>{3, 1, 31, 61}));
  const auto stsc = testing::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsc"});
  ASSERT_TRUE(stsc);
  EXPECT_EQ(testing::full_box_u32s(file, *stsc),
            (std::vector<std::uint32_t>{2, 1, 60, 1, 2, 15, 1}));

  if (testing::tool_needed("AtomicParsley")) {
    // The same layout as another reader sees it, with the metadata as the moov's last child.
    const std::string tree = testing::run_tool({"AtomicParsley", part.string(), "-T"}).out;
    std::vector<std::string> top;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // the tool prints a BOM first
      if (line.rfind("Atom ", 0) == 0) top.push_back(line.substr(5, 4));
    }
    EXPECT_EQ(top,
              (std::vector<std::string>{"ftyp", "free", "free", "mdat", "free", "mdat", "moov"}))
        << tree;
    const auto udta_line = tree.find("Atom udta");
    ASSERT_NE(udta_line, std::string::npos) << tree;
    EXPECT_NE(tree.find(fmt::format("ends @ {}", file.size()), udta_line), std::string::npos)
        << tree;
  }
  if (testing::tool_needed("exiftool")) {
    const auto tags = exif_tags(part);
    EXPECT_EQ(tags.at("ItemList:Artist"), "Desk (desk01)");
    EXPECT_EQ(tags.at("ItemList:Genre"), "원격제어 녹화");
    EXPECT_EQ(tags.at("ItemList:Encoder"),
              "Quonvel viewer 1.0.2 (원본 스트림 저장, 재인코딩 없음)");
    EXPECT_NE(tags.at("ItemList:Comment").find("제어 종료: 미기록(파일 저장 시점에 제어 진행 중)"),
              std::string::npos);
    EXPECT_EQ(tags.at("Microsoft:Subtitle"),
              "FROM 198.51.100.7 (LAN 192.168.0.10) → TO 203.0.113.5");
    EXPECT_EQ(tags.at("Microsoft:Category"),
              "FROM IP 198.51.100.7, TO IP 203.0.113.5, 상담원 Desk (desk01), 제어 시작 "
              "2025-01-01 00:00:00, 제어 종료 미기록");
    EXPECT_EQ(tags.at("Microsoft:Publisher"), "Quonvel");
    EXPECT_EQ(tags.at("Microsoft:EncodedBy"), tags.at("ItemList:Encoder"));
  }
}

// A part that was never closed (a crash) keeps every fragment written before it.
TEST(PartFile, UnclosedPartPlaysUpToItsLastFragment) {
  if (!have_media_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  TempDir dir;
  auto fixture = make_fixture(dir.path(), "320x240", 150);
  ASSERT_TRUE(fixture);
  const fs::path part = dir.path() / "part.mp4";
  {
    FragmentWriter w = open_or_die(part, fixture->track);
    add_access_units(w, fixture->access_units, 0, 140);  // fragments of 60 and 60, 20 pending
    ASSERT_EQ(w.moof_offsets.size(), 2u);
  }
  const std::string probed = probe(part, "stream=nb_read_frames");
  EXPECT_NE(probed.find("nb_read_frames=120"), std::string::npos) << probed;
  const auto hashes = frame_hashes(part);
  const auto source = frame_hashes(fixture->stream_file);
  ASSERT_EQ(hashes.size(), 120u);
  EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), source.begin()));
}

// Closing stopped after any step, as by a crash, leaves a part that plays whole; and the final
// index reaches the disk before any earlier index box is retyped (with the initial index still
// in place while its fragments were gone, a player would find no frame at all).
TEST(PartFile, ClosingStoppedAfterAnyStepStillPlaysEveryFrame) {
  if (!have_media_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  TempDir dir;
  auto fixture = make_fixture(dir.path(), "320x240", 75);
  ASSERT_TRUE(fixture);
  const RecordingMetadata meta =
      build_recording_metadata(sample_info(), sample_info().control_start, {}, {}, 1);
  std::vector<std::string> steps;
  for (std::size_t stop = 1;; ++stop) {
    SCOPED_TRACE(stop);
    const fs::path part = dir.path() / fmt::format("part{}.mp4", stop);
    FragmentWriter w = open_or_die(part, fixture->track);
    add_access_units(w, fixture->access_units, 0, 75);  // fragments of 60 and 15
    steps.clear();
    const auto closed = close_part_file(w, meta, [&](std::string_view step) {
      steps.emplace_back(step);
      return steps.size() < stop;
    });
    const std::string probed = probe(part, "stream=nb_read_frames");
    EXPECT_NE(probed.find("nb_read_frames=75"), std::string::npos)
        << "stopped after " << steps.back() << ": " << probed;
    if (closed) break;
    EXPECT_EQ(closed.error(), std::errc::interrupted);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"index", "index synced", "retyped", "synced"}));
}

// Writes that fail half-way (here: at the file size limit) leave the writer as it was, so a
// second attempt writes the same bytes to the same place and the index stays right.
TEST(PartFile, FailedWritesCanBeRetriedWithoutCorruptingTheIndex) {
  if (!have_media_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  TempDir dir;
  auto fixture = make_fixture(dir.path(), "320x240", 30);
  ASSERT_TRUE(fixture);
  const fs::path part = dir.path() / "part.mp4";
  FragmentWriter w = open_or_die(part, fixture->track);
  add_access_units(w, fixture->access_units, 0, 30);
  ASSERT_TRUE(w.moof_offsets.empty());
  const std::uint64_t position = w.position;

  // The moof fits, the media does not.
  const IoResult flushed =
      testing::with_file_size_limit(position + 1000, [&] { return flush_fragment(w); });
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), std::errc::file_too_large);
  EXPECT_EQ(fs::file_size(part), position + 1000) << "part of the fragment reached the file";
  EXPECT_EQ(w.position, position);
  EXPECT_TRUE(w.moof_offsets.empty());
  EXPECT_EQ(w.pending.size(), 30u);

  ASSERT_TRUE(flush_fragment(w));
  const std::uint64_t after_fragment = w.position;
  const RecordingMetadata meta =
      build_recording_metadata(sample_info(), sample_info().control_start, {}, {}, 1);
  // Half of the final index reaches the file.
  const auto closed_early =
      testing::with_file_size_limit(after_fragment + 500, [&] { return close_part_file(w, meta); });
  ASSERT_FALSE(closed_early);
  EXPECT_EQ(w.position, after_fragment);

  const auto closed = close_part_file(w, meta);
  ASSERT_TRUE(closed);
  const Bytes file = testing::read_all(part);
  const auto boxes = testing::top_level_boxes(file);
  EXPECT_EQ(types_of(boxes), (std::vector<std::string>{"ftyp", "free", "free", "mdat", "moov"}));
  EXPECT_EQ(closed->moov_offset, after_fragment);
  EXPECT_EQ(boxes.back().offset + boxes.back().size, file.size());
  EXPECT_EQ(frame_hashes(part), frame_hashes(fixture->stream_file));
}

// A close that fails after writing part of a longer index (here: longer metadata), retried
// with a shorter one: the file must end where the shorter index ends, or the later metadata
// rewrite, which relies on the moov ending at the end of the file, refuses the part.
TEST(PartFile, RetriedCloseWithShorterIndexLeavesNothingBehindIt) {
  if (!have_media_tools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  TempDir dir;
  auto fixture = make_fixture(dir.path(), "320x240", 30);
  ASSERT_TRUE(fixture);
  const fs::path part = dir.path() / "part.mp4";
  FragmentWriter w = open_or_die(part, fixture->track);
  add_access_units(w, fixture->access_units, 0, 30);
  ASSERT_TRUE(flush_fragment(w));
  const std::uint64_t after_fragment = w.position;

  RecordingInfo long_info = sample_info();
  long_info.agent_name = std::string(600, 'x');
  const RecordingMetadata long_meta =
      build_recording_metadata(long_info, long_info.control_start, {}, {}, 1);
  const RecordingMetadata short_meta =
      build_recording_metadata(sample_info(), sample_info().control_start, {}, {}, 1);
  const SampleTables tables{w.durations, w.sizes, w.sync_samples, w.chunks};
  const std::uint64_t short_size =
      build_moov(w.track, w.creation_time, tables, short_meta).first.size();
  ASSERT_GT(build_moov(w.track, w.creation_time, tables, long_meta).first.size(), short_size + 200);

  // The longer index stops 100 bytes past where the shorter one will end.
  const std::uint64_t limit = after_fragment + short_size + 100;
  const auto failed =
      testing::with_file_size_limit(limit, [&] { return close_part_file(w, long_meta); });
  ASSERT_FALSE(failed);
  ASSERT_EQ(fs::file_size(part), limit);

  const auto closed = close_part_file(w, short_meta);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->moov_offset, after_fragment);
  EXPECT_EQ(fs::file_size(part), after_fragment + short_size);
  const auto boxes = testing::top_level_boxes(testing::read_all(part));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().type, "moov");
  EXPECT_EQ(boxes.back().offset + boxes.back().size, fs::file_size(part));
  const std::string probed = probe(part, "stream=nb_read_frames");
  EXPECT_NE(probed.find("nb_read_frames=30"), std::string::npos) << probed;
}

TEST(PartFile, NeverOpensAnExistingNameOrLink) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere.txt";
  std::ofstream(target) << "keep";
  const fs::path link = dir.path() / "link.mp4";
  fs::create_symlink(target, link);
  const fs::path dangling = dir.path() / "dangling.mp4";
  fs::create_symlink(dir.path() / "missing.mp4", dangling);
  const VideoTrackConfig track{
      .avcc = {1, 100, 0, 40, 0xFF, 0xE1, 0, 0, 1, 0, 0}, .width = 64, .height = 64};
  for (const fs::path& p : {target, link, dangling}) {
    auto w = open_part_file(p, track, 0, RecordingMetadata{});
    ASSERT_FALSE(w) << p;
    EXPECT_EQ(w.error(), std::errc::file_exists) << p;
  }
  EXPECT_EQ(testing::read_all(target), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir.path() / "missing.mp4"));
}

// Index tables for small synthetic samples (the bytes need not decode).
class PartTables : public ::testing::Test {
 protected:
  Bytes closed_file(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& samples_by_fragment,
                    std::uint32_t duration = kFrameTicks) {
    const fs::path part = dir_.path() / fmt::format("p{}.mp4", counter_++);
    FragmentWriter w = open_or_die(part, track_);
    std::uint64_t t = 0;
    for (auto [count, size] : samples_by_fragment) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes sample(size, 0x5A);
        EXPECT_TRUE(add_sample(w, sample, i == 0, t, duration));
        t += duration;
      }
      EXPECT_TRUE(flush_fragment(w));
    }
    init_moov_size_ = w.position;
    close_or_die(w, sample_info().control_start);
    return testing::read_all(part);
  }
  std::vector<std::uint32_t> table(const Bytes& file, const char* type) {
    auto box = testing::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", type});
    return box ? testing::full_box_u32s(file, *box) : std::vector<std::uint32_t>{};
  }

  TempDir dir_;
  VideoTrackConfig track_{
      .avcc = {1, 66, 0xC0, 30, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 2, 0x68, 0xCE},
      .width = 640,
      .height = 360};
  int counter_ = 0;
  std::uint64_t init_moov_size_ = 0;
};

TEST_F(PartTables, SingleSamplePart) {
  const Bytes file = closed_file({{1, 100}});
  EXPECT_EQ(table(file, "stts"), (std::vector<std::uint32_t>{1, 1, kFrameTicks}));
  EXPECT_EQ(table(file, "stss"), (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(table(file, "stsc"), (std::vector<std::uint32_t>{1, 1, 1, 1}));
  EXPECT_EQ(table(file, "stsz"), (std::vector<std::uint32_t>{0, 1, 100}));
  const auto boxes = testing::top_level_boxes(file);
  ASSERT_GE(boxes.size(), 4u);
  // The initial moov, now free space, keeps its size; the chunk starts after moof and mdat header.
  EXPECT_EQ(boxes[1].type, "free");
  EXPECT_EQ(boxes[1].offset, 36u);
  const auto co64 = testing::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "co64"});
  ASSERT_TRUE(co64);
  EXPECT_EQ(testing::be32(file, co64->offset + 12), 1u);
  EXPECT_EQ(testing::be64(file, co64->offset + 16), 36 + boxes[1].size + boxes[2].size + 8);
  EXPECT_EQ(boxes[3].type, "mdat");
}

TEST_F(PartTables, ChunkRunsAndDurationRuns) {
  EXPECT_EQ(table(closed_file({{60, 10}, {60, 10}}), "stsc"),
            (std::vector<std::uint32_t>{1, 1, 60, 1}));
  EXPECT_EQ(table(closed_file({{60, 10}, {59, 10}}), "stsc"),
            (std::vector<std::uint32_t>{2, 1, 60, 1, 2, 59, 1}));
  EXPECT_EQ(table(closed_file({{10, 10}, {10, 10}, {5, 10}}), "stsc"),
            (std::vector<std::uint32_t>{2, 1, 10, 1, 3, 5, 1}));
  EXPECT_EQ(table(closed_file({{2, 10}, {3, 10}}, 1500), "stts"),
            (std::vector<std::uint32_t>{1, 5, 1500}));
}

TEST_F(PartTables, LongMediaDurationUsesVersionOneMediaHeader) {
  // 91 samples of the largest duration: 2^32 ticks are passed and the movie duration in
  // milliseconds saturates.
  const Bytes file = closed_file({{91, 1}}, 0xFFFFFFFFu);
  const auto mdhd = testing::find_box(file, {"moov", "trak", "mdia", "mdhd"});
  ASSERT_TRUE(mdhd);
  EXPECT_EQ(file[mdhd->offset + 8], 1);
  EXPECT_EQ(testing::be64(file, mdhd->offset + 32), 91 * std::uint64_t{0xFFFFFFFFu});
  const auto mvhd = testing::find_box(file, {"moov", "mvhd"});
  EXPECT_EQ(testing::be32(file, mvhd->offset + 24), 0xFFFFFFFFu);
  const auto tkhd = testing::find_box(file, {"moov", "trak", "tkhd"});
  EXPECT_EQ(testing::be32(file, tkhd->offset + 28), 0xFFFFFFFFu);
  const Bytes short_file = closed_file({{3, 1}});
  const auto short_mdhd = testing::find_box(short_file, {"moov", "trak", "mdia", "mdhd"});
  EXPECT_EQ(short_file[short_mdhd->offset + 8], 0);
}

TEST_F(PartTables, FragmentIsWrittenOnceItHoldsMoreThanSixteenMebibytes) {
  FragmentWriter w = open_or_die(dir_.path() / "big.mp4", track_);
  const Bytes six_mib(6 << 20, 0x11);
  ASSERT_TRUE(add_sample(w, six_mib, true, 0, 1));
  ASSERT_TRUE(add_sample(w, six_mib, false, 1, 1));
  EXPECT_TRUE(w.moof_offsets.empty());
  ASSERT_TRUE(add_sample(w, six_mib, false, 2, 1));
  ASSERT_EQ(w.chunks.size(), 1u);
  EXPECT_EQ(w.chunks[0].samples, 3u);
  EXPECT_TRUE(w.pending.empty());
}

#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif

// How many pages of a file range are dirty: written, and not yet on their way to the disk
// (cachestat, Linux 6.5). None where the system cannot tell.
std::optional<std::uint64_t> dirty_pages(int fd, std::uint64_t offset, std::uint64_t length) {
  struct {
    std::uint64_t offset, length;
  } range{offset, length};
  struct {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } stat{};
  if (::syscall(__NR_cachestat, fd, &range, &stat, 0) != 0) return std::nullopt;
  return stat.dirty;
}

// A long recording goes to the disk in large pieces while it is written, so that the close's
// sync is left with little to wait for; the file holds the same bytes as ever.
TEST_F(PartTables, WritebackStartsWhileRecordingAndTheFileKeepsItsBytes) {
  const fs::path part = dir_.path() / "long.mp4";
  FragmentWriter w = open_or_die(part, track_);
  if (!dirty_pages(w.file.get(), 0, 1)) GTEST_SKIP() << "the system cannot tell dirty pages";
  // A file system whose pages stay dirty after a sync (tmpfs) never writes anything back.
  ASSERT_TRUE(sync_file(w.file.get()));
  if (dirty_pages(w.file.get(), 0, 1) != 0u) GTEST_SKIP() << "a file system without writeback";

  // One-mebibyte fragments, each of its own byte; the fourth passes the batch.
  constexpr int kFragments = 6;
  const auto fragment_byte = [](int i) { return static_cast<std::uint8_t>(0x30 + i); };
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < kFragments; ++i) {
    const Bytes sample(1 << 20, fragment_byte(i));
    ASSERT_TRUE(add_sample(w, sample, true, i, 1));
    ASSERT_TRUE(flush_fragment(w));
    if (i == 3) {
      // Every whole page written so far is on its way to the disk.
      EXPECT_EQ(dirty_pages(w.file.get(), 0, w.position / page * page), 0u);
    }
  }
  close_or_die(w, sample_info().control_start);

  const Bytes file = testing::read_all(part);
  const auto sizes = table(file, "stsz");
  const auto co64 = testing::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "co64"});
  ASSERT_TRUE(co64);
  ASSERT_EQ(testing::be32(file, co64->offset + 12), static_cast<std::uint32_t>(kFragments));
  ASSERT_EQ(sizes.size(), 2u + kFragments);
  for (int i = 0; i < kFragments; ++i) {
    const std::uint64_t at = testing::be64(file, co64->offset + 16 + 8 * i);
    ASSERT_EQ(sizes[2 + i], 1u << 20);
    ASSERT_LE(at + sizes[2 + i], file.size());
    const Bytes chunk(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + sizes[2 + i]));
    EXPECT_EQ(chunk, Bytes(sizes[2 + i], fragment_byte(i))) << "fragment " << i;
  }
}

}  // namespace
}  // namespace quonvel::recorder
