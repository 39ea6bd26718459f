/*
 * Tests recorder_loop end to end. Each RecorderRun starts the loop on its own thread and feeds it
 * real H.264 access units, made once by ffmpeg, through a bounded channel. The tests then read the
 * written MP4 files back with ffprobe and compare sizes, decode times, durations and key flags
 * with the ticks traced through the recorder. A fake clock sets arrival times and triggers disk
 * checks and the last sample's duration, and an atomic figure stands in for free disk space. Tests
 * skip themselves when the tools or the clips are not available.
 */
#include "recorder/recorder_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/testing/fake_clock.h"
#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// 100 GiB, far above LOW_DISK_LIMIT, so no run stops for disk space unless the test lowers the
// figure.
constexpr std::uint64_t kPlentyFree = 100ull << 30;

// H.264 streams made once by ffmpeg/libx264, split into access units.
struct Clips {
  TempDir dir;
  std::vector<Bytes> small;    // 320x180, 70 frames, IDR at 0, 30 and 60
  std::vector<Bytes> full_hd;  // 1920x1080, 3 frames
  std::vector<Bytes> hd;       // 1280x720, 3 frames
  bool ok = false;
};

const Clips& clips() {
  // The clips are built on the first call and then shared by every test, so each stream is encoded
  // only once per test run.
  static Clips* c = [] {
    auto* c = new Clips;
    auto make = [&](const char* name, const char* size, int frames) {
      auto stream = testing::make_h264_stream(c->dir.path() / name, size, frames, {"-g", "30"});
      return stream ? testing::split_access_units(*stream) : std::vector<Bytes>{};
    };
    c->small = make("small.h264", "320x180", 70);
    c->full_hd = make("fullhd.h264", "1920x1080", 3);
    c->hd = make("hd.h264", "1280x720", 3);
    // ok is true only when every stream split into the expected number of access units;
    // REQUIRE_CLIPS skips the test otherwise.
    c->ok = c->small.size() == 70 && c->full_hd.size() == 3 && c->hd.size() == 3;
    return c;
  }();
  return *c;
}

bool is_idr(const Bytes& au) { return scan_access_unit(au).has_idr; }

// An access unit rebuilt with its SPS cut down to its header byte (no longer parses).
Bytes with_broken_sps(const Bytes& au) {
  Bytes out;
  for (ByteView nal : scan_access_unit(au).nal_units) {
    // Each NAL unit is written back with a 4-byte start code so the scanner can split the output
    // again.
    out.insert(out.end(), {0, 0, 0, 1});
    if (nal_unit_type(nal) == kNalTypeSps) {
      // Only the SPS header byte is kept, so parse_sps fails and the recorder has to fall back on
      // the SPS it remembered.
      out.push_back(nal[0]);
    } else {
      out.insert(out.end(), nal.begin(), nal.end());
    }
  }
  return out;
}

// The stream's parameter sets alone (what a kind-2 message carries).
Bytes param_sets_of(const Bytes& au) {
  Bytes out;
  for (ByteView nal : scan_access_unit(au).nal_units) {
    const auto type = nal_unit_type(nal);
    // Everything except SPS and PPS is skipped, so the result works as a parameter-set message
    // with no picture in it.
    if (type != kNalTypeSps && type != kNalTypePps) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

struct Packet {
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  bool key = false;
};

struct Probe {
  std::string size;  // "320x180"
  std::vector<Packet> packets;
};

Probe probe(const fs::path& file) {
  Probe p;
  auto stream =
      testing::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=width,height", "-of", "csv=p=0:s=x", file.string()});
  // The first output line is the stream size as "WxH", with any line ending cut off.
  p.size = stream.out.substr(0, stream.out.find_first_of("\r\n"));
  auto packets =
      testing::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "packet=dts,duration,flags", "-of", "csv=p=0", file.string()});
  std::istringstream lines(packets.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string dts, duration, flags;
    std::getline(fields, dts, ',');
    std::getline(fields, duration, ',');
    std::getline(fields, flags, ',');
    // A flags field that starts with K marks a key packet.
    p.packets.push_back({std::stoll(dts), std::stoll(duration), flags.starts_with("K")});
  }
  return p;
}

std::vector<std::int64_t> dts_of(const Probe& p) {
  std::vector<std::int64_t> out;
  for (const auto& packet : p.packets) out.push_back(packet.dts);
  return out;
}

bool file_has(const fs::path& file, std::string_view text) {
  const Bytes bytes = testing::read_all(file);
  // Searches the raw file bytes for a box name or metadata text.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(text) !=
         std::string_view::npos;
}

// One recorder thread on a fake clock, with a free-space figure the test sets.
class RecorderRun {
 public:
  // keep is false so no pruning runs in the temp folder. Without a clock argument the run uses its
  // own fake clock.
  explicit RecorderRun(const base::Clock* clock = nullptr) {
    RecorderState state;
    state.folder = dir_.path();
    state.keep = false;
    state.info.agent_name = "상담원 Kim";
    state.info.agent_id = "kim01";
    state.info.from_ip = "198.51.100.7";
    state.info.to_ip = "203.0.113.5";
    state.info.connection_path = "P2P";
    // The in-flight counter is shared so a test can wait until the thread has consumed every frame
    // it sent.
    state.in_flight_bytes = in_flight_;
    status_ = state.status;
    state.seams.clock = clock ? clock : &clock_;
    // The free space is read from the atomic at each check, so a test can lower it while the
    // thread runs.
    state.seams.free_space = [this](const fs::path&) { return std::optional(free_.load()); };
    auto channel = base::make_bounded_channel<RecorderMsg>(RECORDER_CHANNEL_CAPACITY);
    tx_ = channel.sender;
    thread_ =
        std::thread([this, state = std::move(state), rx = std::move(channel.receiver)]() mutable {
          finished_ = recorder_loop(std::move(state), std::move(rx));
        });
  }
  ~RecorderRun() {
    // Dropping the sender disconnects the channel; the thread closes its part and exits, and the
    // join then returns.
    tx_ = {};
    if (thread_.joinable()) thread_.join();
  }

  // Arrivals are offsets from start_, which lies 1 s past the fake clock's starting point.
  SteadyTime at(std::chrono::milliseconds ms) const { return start_ + ms; }

  void frame(const Bytes& au, std::chrono::milliseconds arrival, bool dropped_before = false,
             bool h264 = true) {
    // Adds what handle_frame subtracts, so the counter returns to 0 once every frame has been
    // handled.
    in_flight_->fetch_add(au.size());
    ASSERT_TRUE(tx_.send(RecorderMsg{RecorderMsg::Frame{.data = au,
                                                        .arrival = at(arrival),
                                                        .key = false,
                                                        .h264 = h264,
                                                        .dropped_before = dropped_before}}));
  }
  void params(const Bytes& bytes) {
    ASSERT_TRUE(tx_.send(RecorderMsg{RecorderMsg::ParamSets{bytes}}));
  }

  // Stops with the fake clock at `now`; returns the finished parts.
  std::vector<FinishedPart> stop(std::chrono::milliseconds now,
                                 std::optional<WallTime> control_end = std::nullopt) {
    // The fake clock is moved to the stop time so the last sample's duration is computed against
    // it.
    clock_.advance(at(now) - clock_.steady_now());
    tx_.send(RecorderMsg{RecorderMsg::Stop{control_end}});
    return join();
  }
  std::vector<FinishedPart> join() {
    // Only runs that have ended, by a Stop, a closed channel or a stop condition, return from the
    // join.
    thread_.join();
    return finished_;
  }

  std::vector<RecorderStatusEvent> events() { return take_recorder_events(*status_); }

  TempDir dir_;
  base::testing::FakeClock clock_;
  std::atomic<std::uint64_t> free_{kPlentyFree};
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<RecorderStatus> status_;
  base::Sender<RecorderMsg> tx_;
  std::thread thread_;
  std::vector<FinishedPart> finished_;
  // Declared after clock_, so the clock is already constructed when start_ reads it.
  SteadyTime start_ = clock_.steady_now() + 1s;
};

#define REQUIRE_CLIPS()                                \
  if (!testing::tool_needed("ffprobe") || !clips().ok) \
  GTEST_SKIP() << "ffmpeg/ffprobe "                    \
                  "missing"

TEST(RecorderLoop, PFramesBeforeTheFirstIdrAreDroppedAndTimesFollowArrivals) {
  REQUIRE_CLIPS();
  const auto& au = clips().small;
  RecorderRun run;
  // Frames 25 to 29 are P frames ahead of the IDR at 30; no part is open yet, so all of them are
  // dropped.
  for (int i = 25; i < 30; ++i) run.frame(au[i], (i - 25) * 33ms);
  ASSERT_TRUE(is_idr(au[30]));
  run.frame(au[30], 1000ms);
  run.frame(au[31], 1033ms);
  // The same arrival as the frame before gives 2970 again, which is raised to 2971.
  run.frame(au[32], 1033ms);  // same arrival: the next tick
  run.frame(au[33], 1066ms);
  const WallTime control_end = run.clock_.wall_now() + 5s;
  auto parts = run.stop(1076ms, control_end);  // 10 ms after the last frame

  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].part_number, 1u);
  EXPECT_EQ(parts[0].width, 320u);
  EXPECT_EQ(parts[0].control_end, control_end);  // written into the file on the way out
  EXPECT_EQ(parts[0].path.extension(), ".mp4");
  // A recording with a single part has no part suffix in its file name.
  EXPECT_EQ(parts[0].path.filename().string().find("_p"), std::string::npos);
  const Probe p = probe(parts[0].path);
  EXPECT_EQ(p.size, "320x180");
  // The 33 ms after the first arrival is 33000 µs × 9 / 100 = 2970 ticks, and 66 ms gives 5940.
  EXPECT_EQ(dts_of(p), (std::vector<std::int64_t>{0, 2970, 2971, 5940}));
  ASSERT_EQ(p.packets.size(), 4u);
  EXPECT_TRUE(p.packets[0].key);
  // The stop comes 76 ms after the first arrival, 6840 ticks; 6840 − 5940 = 900, which is raised
  // to the 3000 minimum.
  EXPECT_EQ(p.packets[3].duration, 3000);  // the last sample's minimum
  EXPECT_EQ(run.in_flight_->load(), 0u);

  auto events = run.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], RecorderStatusEvent{RecorderStatusEvent::Started{parts[0].path}});
  // No part is current once the loop has ended.
  EXPECT_FALSE(run.status_->current);
}

// After a loss (a dropped frame or a frame of another codec) the part stays open, the frames
// up to the next key frame are left out, and a key frame of the same size continues the part
// with a gap in the decode times.
TEST(RecorderLoop, AfterALossTheRecorderWaitsForAKeyFrameAndContinuesThePart) {
  REQUIRE_CLIPS();
  const auto& au = clips().small;
  struct Case {
    const char* name;
    bool av1;
  };
  for (const Case c : {Case{"dropped frame", false}, Case{"AV1 frame", true}}) {
    SCOPED_TRACE(c.name);
    RecorderRun run;
    for (int i = 0; i < 4; ++i) run.frame(au[i], i * 40ms);
    if (c.av1) {
      // A frame flagged as not H.264 triggers the wait: frames 4 to 7 are dropped until the IDR at
      // 30.
      run.frame(Bytes{0x12, 0x00, 0x0a, 0x0b}, 160ms, false, false);
      run.frame(au[4], 200ms);
    } else {
      // dropped_before on frame 4 has the same effect as the foreign frame.
      run.frame(au[4], 200ms, true);
    }
    for (int i = 5; i < 8; ++i) run.frame(au[i], 200ms + (i - 4) * 40ms);
    run.frame(au[30], 2000ms);
    run.frame(au[31], 2040ms);
    auto parts = run.stop(2100ms);
    ASSERT_EQ(parts.size(), 1u);
    const Probe p = probe(parts[0].path);
    // Frames 40 ms apart are 3600 ticks apart. The IDR at 2000 ms is 180000 ticks, continuing the
    // same part with a gap.
    EXPECT_EQ(dts_of(p), (std::vector<std::int64_t>{0, 3600, 7200, 10800, 180000, 183600}));
    ASSERT_EQ(p.packets.size(), 6u);
    EXPECT_TRUE(p.packets[4].key);
    // The last sample before the loss spans the whole gap up to the next key frame.
    EXPECT_EQ(p.packets[3].duration, 180000 - 10800);
  }
}

TEST(RecorderLoop, AKeyFrameWithABrokenSpsUsesTheRememberedOne) {
  REQUIRE_CLIPS();
  const auto& au = clips().small;
  RecorderRun run;
  // The parameter-set message gives the recorder a parsed SPS and PPS before the key frame with
  // the broken SPS arrives.
  run.params(param_sets_of(au[0]));
  run.frame(with_broken_sps(au[0]), 0ms);
  for (int i = 1; i < 5; ++i) run.frame(au[i], i * 33ms);
  auto parts = run.stop(200ms);
  ASSERT_EQ(parts.size(), 1u);
  const Probe p = probe(parts[0].path);
  EXPECT_EQ(p.size, "320x180");
  // Every frame, the key frame included, is recorded at the remembered size.
  EXPECT_EQ(p.packets.size(), 5u);
}

TEST(RecorderLoop, ASizeChangeClosesThePartAndOpensTheNextOnTheSameKeyFrame) {
  REQUIRE_CLIPS();
  RecorderRun run;
  // The full-HD frames open part 1; the first HD IDR closes it and opens part 2 on that same
  // frame.
  for (int i = 0; i < 3; ++i) run.frame(clips().full_hd[i], i * 33ms);
  for (int i = 0; i < 3; ++i) run.frame(clips().hd[i], 100ms + i * 33ms);
  auto parts = run.stop(200ms);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(probe(parts[0].path).size, "1920x1080");
  const Probe second = probe(parts[1].path);
  EXPECT_EQ(second.size, "1280x720");
  EXPECT_EQ(second.packets.size(), 3u);
  // Decode times restart at 0 in the new part because they count from that part's first arrival.
  EXPECT_EQ(dts_of(second).front(), 0);
  EXPECT_EQ(parts[1].part_number, 2u);
  const std::string first_name = parts[0].path.stem().string();
  // The second part shares the first part's base name with a "_p2" suffix.
  EXPECT_EQ(parts[1].path.filename().string(), first_name + "_p2.mp4");
  EXPECT_TRUE(file_has(parts[1].path, "(파트 2, 해상도 전환으로 분할)"));
  EXPECT_FALSE(file_has(parts[0].path, "(파트"));

  auto events = run.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], RecorderStatusEvent{RecorderStatusEvent::Started{parts[1].path}});
}

TEST(RecorderLoop, AQuietStreamIsFlushedWithinTwoAndAHalfSeconds) {
  REQUIRE_CLIPS();
  // Uses the real clock, because flushing depends on timeout wake-ups in real time.
  RecorderRun run(&base::system_clock());
  run.start_ = std::chrono::steady_clock::now();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) run.frame(clips().small[i], i * 33ms);
  fs::path part;
  while (part.empty() && std::chrono::steady_clock::now() - begin < 5s) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(run.status_->mutex);
    if (run.status_->current) part = *run.status_->current;
  }
  ASSERT_FALSE(part.empty());
  // Right after the part opens, no fragment has been written yet.
  EXPECT_FALSE(file_has(part, "moof"));
  while (!file_has(part, "moof") && std::chrono::steady_clock::now() - begin < 10s) {
    std::this_thread::sleep_for(50ms);
  }
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(file_has(part, "moof"));
  // The lower bound checks the flush did not come early; the upper bound leaves room for a slow
  // machine.
  EXPECT_GE(took, 1800ms);
  EXPECT_LT(took, 6s);  // 2.5 s and room for a loaded machine
  run.tx_.send(RecorderMsg{RecorderMsg::Stop{}});
  EXPECT_EQ(probe(run.join().at(0).path).packets.size(), 3u);
}

TEST(RecorderLoop, LowFreeSpaceClosesThePartAndReportsTheStop) {
  REQUIRE_CLIPS();
  RecorderRun run;
  for (int i = 0; i < 3; ++i) run.frame(clips().small[i], i * 33ms);
  while (run.in_flight_->load() != 0) std::this_thread::sleep_for(5ms);
  // Exactly 100 MiB equals LOW_DISK_LIMIT, and since the check uses <=, it stops the recording.
  run.free_ = 100ull << 20;
  run.clock_.advance(2s);  // the next check is due; the thread sees it within one wait
  // No Stop is sent: the thread ends on its own after the low-disk check.
  auto parts = run.join();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(probe(parts[0].path).packets.size(), 3u);
  auto events = run.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], RecorderStatusEvent{RecorderStatusEvent::Stopped{
                           RecorderStopReason::low_disk(100ull << 20)}});
  // 104857600 / 1048576 = 100, so the message shows 100MB.
  EXPECT_EQ(std::get<RecorderStatusEvent::Stopped>(events[1].value).reason.text(),
            "저장 드라이브 여유 공간이 100MB로 100MB 이하가 되어 녹화를 중단했습니다.");
  EXPECT_FALSE(run.status_->current);
}

TEST(RecorderLoop, AClosedChannelClosesThePartWithoutAnEvent) {
  REQUIRE_CLIPS();
  RecorderRun run;
  for (int i = 0; i < 3; ++i) run.frame(clips().small[i], i * 33ms);
  run.tx_ = {};
  auto parts = run.join();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(probe(parts[0].path).packets.size(), 3u);
  // A disconnect posts no Stopped event, so the only event is the part's Started.
  EXPECT_EQ(run.events().size(), 1u);  // only the part's start
}

// The part file gone from its path while recording (removed, its folder removed or moved away,
// as a removable disk or a network folder going does): the recording stops with the Lost
// warning at the next check, or at the stop when that comes first, and no part is listed as
// saved.
TEST(RecorderLoop, APartFileGoneFromItsPathStopsTheRecordingAsLost) {
  REQUIRE_CLIPS();
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder, const fs::path& part)> change;
    bool stop_first;  // the operator switches off before the next check
  };
  const std::vector<Case> cases = {
      {"file removed", [](const fs::path&, const fs::path& p) { fs::remove(p); }, false},
      {"folder removed", [](const fs::path& d, const fs::path&) { fs::remove_all(d); }, false},
      {"folder moved away",
       [](const fs::path& d, const fs::path&) { fs::rename(d, d.string() + "-moved"); }, false},
      {"folder removed, switched off at once",
       [](const fs::path& d, const fs::path&) { fs::remove_all(d); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRun run;
    for (int i = 0; i < 3; ++i) run.frame(clips().small[i], i * 33ms);
    while (run.in_flight_->load() != 0) std::this_thread::sleep_for(5ms);
    fs::path part;
    {
      std::lock_guard lock(run.status_->mutex);
      ASSERT_TRUE(run.status_->current);
      part = *run.status_->current;
    }
    // The file or its folder is changed while the part is still open.
    c.change(run.dir_.path(), part);
    std::vector<FinishedPart> parts;
    if (c.stop_first) {
      // Stopping before the next check makes finish_part find the file unreachable, so Lost comes
      // through the Stop branch.
      parts = run.stop(100ms);
    } else {
      // Advancing the clock makes the disk check run on the next iteration, and open_part_lost
      // stops the loop.
      run.clock_.advance(2s);  // the next check is due
      parts = run.join();
    }
    // A lost part is never listed among the finished parts.
    EXPECT_TRUE(parts.empty()) << "listed as saved";
    const auto events = run.events();
    ASSERT_EQ(events.size(), 2u);
    const auto* stopped = std::get_if<RecorderStatusEvent::Stopped>(&events[1].value);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->reason.kind, RecorderStopReason::Kind::Lost);
    EXPECT_NE(stopped->reason.text().find(part.string()), std::string::npos)
        << stopped->reason.text();
    EXPECT_FALSE(run.status_->current);
    // Removes the moved folder if a case created it; in the other cases there is nothing to
    // remove.
    fs::remove_all(run.dir_.path().string() + "-moved");
  }
}

// A full disk at the stop, with no room left even for the index: the part is cut back to its
// last whole fragment and plays to there (not listed: it has no final index to stamp), and the
// warning says what was dropped and what is kept.
TEST(RecorderLoop, AWriteErrorAtTheStopKeepsThePartUpToItsLastWholeFragment) {
  REQUIRE_CLIPS();
  RecorderRun run;
  // Seventy frames 33 ms apart span more than two seconds, so at least one fragment is on disk, as
  // the moof check below confirms.
  for (int i = 0; i < 70; ++i) run.frame(clips().small[i], i * 33ms);
  while (run.in_flight_->load() != 0) std::this_thread::sleep_for(5ms);
  fs::path part;
  {
    std::lock_guard lock(run.status_->mutex);
    ASSERT_TRUE(run.status_->current);
    part = *run.status_->current;
  }
  ASSERT_TRUE(file_has(part, "moof"));
  const std::uint64_t size = fs::file_size(part);
  // A size limit one byte above the current file size leaves almost no room, so closing the part
  // fails while the stop runs.
  const auto parts = testing::with_file_size_limit(size + 1, [&] { return run.stop(2400ms); });
  EXPECT_TRUE(parts.empty());
  // The bytes left by the failed write are cut off, leaving the file at the size it had before the
  // stop.
  EXPECT_EQ(fs::file_size(part), size) << "what the failed write left is cut off";
  const std::size_t kept = probe(part).packets.size();
  // Only the frames in whole fragments remain: some, but not all 70.
  EXPECT_GE(kept, 55u);
  EXPECT_LT(kept, 70u);
  const auto events = run.events();
  ASSERT_EQ(events.size(), 2u);
  const auto* stopped = std::get_if<RecorderStatusEvent::Stopped>(&events[1].value);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->reason.kind, RecorderStopReason::Kind::WriteFailed);
  // The note names the number of dropped frames, which is 70 minus the packets that remain
  // playable.
  EXPECT_NE(stopped->reason.text().find(fmt::format("마지막 {}프레임은 빠졌고", 70 - kept)),
            std::string::npos)
      << stopped->reason.text();
}

TEST(Ticks, NinetyKilohertzFromMicroseconds) {
  const SteadyTime t0{1s};
  EXPECT_EQ(ticks_since(t0, t0 + 1s), 90000u);
  // 11 µs × 9 = 99, and 99 / 100 = 0.
  EXPECT_EQ(ticks_since(t0, t0 + 11us), 0u);  // 0.99 ticks
  // An end before the start gives 0 instead of wrapping around.
  EXPECT_EQ(ticks_since(t0 + 1s, t0), 0u);
}

}  // namespace
}  // namespace quonvel::recorder
