#include "recorder/part_cut_short.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "recorder/testing/boxes.h"
#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace cut_short_test {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint32_t kFrameTicks = 3000;  // 30 frames per second

RecordingInfo sample_info() {
  RecordingInfo info;
  info.agent_name = "Desk";
  info.agent_id = "desk01";
  info.from_ip = "198.51.100.7";
  info.to_ip = "203.0.113.5";
  info.connection_path = "PUNCH";
  info.control_start = WallTime(std::chrono::seconds(1735689600));
  return info;
}

RecordingMetadata closing_metadata() {
  const WallTime start = sample_info().control_start + std::chrono::seconds(5);
  return build_recording_metadata(sample_info(), start, start + std::chrono::seconds(4),
                                  std::nullopt, 1);
}

struct Clip {
  TempDir dir;
  std::vector<Bytes> units;
  VideoTrackConfig track;
  bool ok = false;
};

// 90 frames of 320x240, a key frame every 30: a first fragment of 60 samples is written by
// itself, 30 stay pending.
const Clip& clip() {
  static Clip* c = [] {
    auto* c = new Clip;
    auto stream = testing::make_h264_stream(c->dir.path() / "s.h264", "320x240", 90, {"-g", "30"});
    if (!stream) return c;
    c->units = testing::split_access_units(*stream);
    const AccessUnitScan first = scan_access_unit(c->units.at(0));
    const auto info = first.sps ? parse_sps(*first.sps) : std::nullopt;
    if (!info || !first.pps) return c;
    c->track = VideoTrackConfig{.avcc = *build_avcc_record(*first.sps, *first.pps, *info),
                                .width = info->width,
                                .height = info->height};
    c->ok = c->units.size() == 90;
    return c;
  }();
  return *c;
}

FragmentWriter open_part(const fs::path& path) {
  const WallTime start = sample_info().control_start + std::chrono::seconds(5);
  auto w = open_part_file(path, clip().track, mp4_creation_time(start),
                          build_recording_metadata(sample_info(), start, {}, {}, 1));
  if (!w) throw std::runtime_error(w.error().message());
  return std::move(*w);
}

// Adds samples [first, last); the writer flushes a fragment by itself every 60.
IoResult add_frames(FragmentWriter& w, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    const bool key = scan_access_unit(clip().units[i]).has_idr;
    if (auto r =
            add_sample(w, testing::to_sample(clip().units[i]), key, i * kFrameTicks, kFrameTicks);
        !r) {
      return r;
    }
  }
  return {};
}

// What ffprobe makes of a file: frames decoded, and whether it complained at all.
struct Played {
  int frames = -1;
  std::string errors;
  std::string tags;
};

Played play(const fs::path& file) {
  Played p;
  const auto out = testing::run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams",
                                      "v:0", "-show_entries", "stream=nb_read_frames:format_tags",
                                      "-of", "default=nw=1", file.string()});
  p.tags = out.out;
  // Everything a full decode complains of ("partial file", a truncated box...).
  p.errors = testing::run_tool(
                 {"sh", "-c",
                  fmt::format("ffmpeg -nostdin -v error -i '{}' -f null - 2>&1", file.string())})
                 .out;
  const auto at = out.out.find("nb_read_frames=");
  if (at != std::string::npos) p.frames = std::stoi(out.out.substr(at + 15));
  return p;
}

#define REQUIRE_CLIP() \
  if (!testing::tool_needed("ffprobe") || !clip().ok) GTEST_SKIP() << "ffmpeg/ffprobe missing"

// A write error at any byte of the second fragment, or of the final index, leaves a part cut at
// its first fragment that plays without a complaint; with room for the index (the failed write's
// own bytes are given back first) it is closed as any part, metadata last.
TEST(PartCutShort, AWriteErrorAtAnyPointOfAFragmentLeavesThePartPlayingToTheLastWholeOne) {
  REQUIRE_CLIP();
  // Where the second fragment starts and how long it is, from a run without a limit.
  std::uint64_t fragment_at = 0, fragment_end = 0, index_size = 0;
  {
    TempDir dir;
    FragmentWriter w = open_part(dir.path() / "p.mp4");
    ASSERT_TRUE(add_frames(w, 0, 90));
    fragment_at = w.position;
    ASSERT_TRUE(flush_fragment(w));
    fragment_end = w.position;
    auto closed = close_part_file(w, closing_metadata());
    ASSERT_TRUE(closed);
    index_size = fs::file_size(dir.path() / "p.mp4") - fragment_end;
  }
  ASSERT_GT(fragment_end - fragment_at, 2000u);
  struct Case {
    std::string name;
    std::uint64_t limit;  // the file cannot grow past it
    bool limit_stays;     // the disk stays full while the part is closed
    CutShortPart::Kept kept;
    int frames;
  };
  const std::uint64_t mid = (fragment_at + fragment_end) / 2;
  std::vector<Case> cases = {
      {"in the fragment's header", fragment_at + 20, false, CutShortPart::Kept::Closed, 60},
      {"at its media's first byte", fragment_at + 120, false, CutShortPart::Kept::Closed, 60},
      {"in its media", mid, false, CutShortPart::Kept::Closed, 60},
      {"one byte short", fragment_end - 1, false, CutShortPart::Kept::Closed, 60},
      {"in the final index", fragment_end + index_size / 2, false, CutShortPart::Kept::Closed, 90},
      {"disk still full, no room for the index", fragment_at + 20, true,
       CutShortPart::Kept::Fragmented, 60},
      {"disk still full, the failed fragment's room takes the index", fragment_end - 1, true,
       CutShortPart::Kept::Closed, 60},
  };
  ASSERT_GT(fragment_end - 1 - fragment_at, index_size) << "the index must fit the freed room";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "p.mp4";
    FragmentWriter w = open_part(path);
    ASSERT_TRUE(add_frames(w, 0, 90));
    const auto failed = testing::with_file_size_limit(c.limit, [&] {
      if (auto r = flush_fragment(w); !r) return r;
      if (auto closed = close_part_file(w, closing_metadata()); !closed) {
        return IoResult(std::unexpected(closed.error()));
      }
      return IoResult{};
    });
    ASSERT_FALSE(failed);
    const CutShortPart cut =
        c.limit_stays
            ? testing::with_file_size_limit(
                  c.limit, [&] { return close_part_cut_short(w, path, closing_metadata()); })
            : close_part_cut_short(w, path, closing_metadata());
    EXPECT_EQ(cut.kept, c.kept);
    EXPECT_EQ(cut.samples_kept, static_cast<std::uint64_t>(c.frames));
    EXPECT_EQ(cut.samples_dropped, static_cast<std::uint64_t>(90 - c.frames));
    const Played played = play(path);
    EXPECT_EQ(played.frames, c.frames);
    EXPECT_EQ(played.errors, "") << "a player sees a damaged file";
    const auto boxes = testing::top_level_boxes(testing::read_all(path));
    ASSERT_FALSE(boxes.empty());
    if (c.kept == CutShortPart::Kept::Closed) {
      EXPECT_EQ(boxes.back().type, "moov");
      EXPECT_EQ(boxes.back().offset + boxes.back().size, fs::file_size(path));
      EXPECT_EQ(cut.closed.moov_offset, boxes.back().offset);
      EXPECT_NE(played.tags.find("Desk"), std::string::npos) << played.tags;
    } else {
      EXPECT_EQ(boxes.back().type, "mdat");
      EXPECT_EQ(fs::file_size(path), fragment_at);
    }
  }
}

// A part whose first fragment never reached the file has nothing to play: it is removed, not
// left as a file without a frame.
TEST(PartCutShort, APartWithoutAWholeFragmentIsRemoved) {
  REQUIRE_CLIP();
  TempDir dir;
  const fs::path path = dir.path() / "p.mp4";
  FragmentWriter w = open_part(path);
  const std::uint64_t header = w.position;
  const auto failed =
      testing::with_file_size_limit(header + 4096, [&] { return add_frames(w, 0, 70); });
  ASSERT_FALSE(failed);
  const CutShortPart cut = close_part_cut_short(w, path, closing_metadata());
  EXPECT_EQ(cut.kept, CutShortPart::Kept::Removed);
  EXPECT_EQ(cut.samples_kept, 0u);
  EXPECT_FALSE(fs::exists(path));
}

// The open descriptor keeps writing into a removed file: only the path tells.
TEST(PartFileReachable, GoneWithTheFileItsFolderOrAMove) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder, const fs::path& file)> change;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&, const fs::path&) {}, true},
      {"file removed", [](const fs::path&, const fs::path& f) { fs::remove(f); }, false},
      {"folder removed", [](const fs::path& d, const fs::path&) { fs::remove_all(d); }, false},
      {"folder renamed",
       [](const fs::path& d, const fs::path&) { fs::rename(d, d.string() + "-moved"); }, false},
      {"another file put at its name",
       [](const fs::path&, const fs::path& f) {
         fs::remove(f);
         std::ofstream(f) << "x";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir.path() / "rec";
    fs::create_directories(folder);
    const fs::path file = folder / "p.mp4";
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    c.change(folder, file);
    EXPECT_EQ(part_file_reachable(fd.get(), file), c.reachable);
    fs::remove_all(folder.string() + "-moved");
  }
}

}  // namespace cut_short_test
}  // namespace quonvel::recorder
