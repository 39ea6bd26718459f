/*
 * Runs the body of the recorder thread. recorder_loop waits on the channel with a timeout. It
 * routes parameter-set messages to update_parameter_sets and frames to Recorder::handle_frame, and
 * on idle wake-ups it calls flush_if_due. At intervals it also checks that the open part file is
 * still reachable and that enough disk space is free. handle_frame keeps the wait-for-key gate,
 * opens parts through start_part on usable key frames, and passes samples to add_frame, which
 * holds each sample back by one frame so that its duration can be taken from the next arrival.
 * finish_part closes the open part and lists it; stop_with and the Stop branch turn its failures
 * into Stopped events.
 */
#include "recorder/recorder_thread.h"

#include <limits>

#include <fmt/format.h>
#include <utility>

#include "recorder/h264.h"
#include "recorder/io_error.h"
#include "recorder/store.h"

namespace quonvel::recorder {

namespace fs = std::filesystem;

namespace {

using SteadyDuration = SteadyTime::duration;

// Why the loop is to end, when it is.
struct StopRequest {
  // A request with a reason leads to stop_with, which closes the part and reports the reason.
  std::optional<RecorderStopReason> reason;  // none: end quietly
};

// Saturating subtraction: sub0(3, 5) is 0 rather than a wrapped huge value.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Holds only a reference to the thread's state, so everything it changes lives in RecorderState
// and is seen by finish_part and the loop.
class Recorder {
 public:
  explicit Recorder(RecorderState& s) : s_(s) {}

  std::optional<StopRequest> handle_frame(RecorderMsg::Frame& frame);
  std::optional<StopRequest> flush_if_due();

 private:
  // Skipped means the parameter sets cannot form a sample description, and the recorder waits for
  // another key frame; Failed means the part file could not be opened, and the recording stops.
  enum class StartResult { Started, Skipped, Failed };
  StartResult start_part(const SpsInfo& sps_info, SteadyTime arrival, std::string& error);
  std::optional<std::string> add_frame(const AccessUnitScan& scan, bool key, SteadyTime arrival);

  RecorderState& s_;
};

std::optional<StopRequest> write_failed(std::string text) {
  return StopRequest{RecorderStopReason::write_failed(std::move(text))};
}

std::optional<StopRequest> Recorder::handle_frame(RecorderMsg::Frame& frame) {
  // The byte count is taken back first, for every frame, including those dropped below, so the
  // sender's in-flight total returns to zero once each frame has been handled.
  s_.in_flight_bytes->fetch_sub(frame.data.size());
  // A frame in another codec counts as a loss: nothing more is written until the next H.264 key
  // frame.
  if (!frame.h264) {
    s_.waiting_for_key = true;
    return std::nullopt;
  }
  if (frame.dropped_before) s_.waiting_for_key = true;
  const AccessUnitScan scan = scan_access_unit(frame.data);
  // An access unit with no NAL units is ignored, and the waiting state is left as it was.
  if (scan.nal_units.empty()) return std::nullopt;
  // An SPS is remembered only when it parses, so an access unit with a broken SPS keeps the
  // earlier SPS in use.
  if (scan.sps && parse_sps(*scan.sps)) s_.sps = Bytes(scan.sps->begin(), scan.sps->end());
  if (scan.pps) s_.pps = Bytes(scan.pps->begin(), scan.pps->end());

  // A frame counts as key when the sender flagged it or when the scan found an IDR slice.
  const bool key = frame.key || scan.has_idr;
  if (!key) {
    // P frames are dropped while the recorder waits after a loss or has no part open, because they
    // cannot decode without their key frame.
    if (s_.waiting_for_key || !s_.open_part) return std::nullopt;
    if (auto error = add_frame(scan, false, frame.arrival)) return write_failed(*error);
    return std::nullopt;
  }
  const std::optional<SpsInfo> sps_info = s_.sps ? parse_sps(*s_.sps) : std::nullopt;
  // A key frame cannot start or continue a part without a parsed SPS and a PPS, so the recorder
  // keeps waiting.
  if (!sps_info || !s_.pps) {
    s_.waiting_for_key = true;
    return std::nullopt;
  }
  // A change of picture size closes the current part, so that the same key frame opens the next
  // part at the new size. A failure to close ends the loop with finish_part's reason unchanged.
  if (s_.open_part &&
      (s_.open_part->width != sps_info->width || s_.open_part->height != sps_info->height)) {
    if (auto closed = finish_part(s_, std::nullopt); !closed) return StopRequest{closed.error()};
  }
  if (!s_.open_part) {
    std::string error;
    switch (start_part(*sps_info, frame.arrival, error)) {
      case StartResult::Started:
        break;
      case StartResult::Skipped:
        s_.waiting_for_key = true;
        return std::nullopt;
      case StartResult::Failed:
        return write_failed(std::move(error));
    }
  }
  // Cleared only once a part is open for this key frame, so a skipped or failed start leaves the
  // recorder waiting.
  s_.waiting_for_key = false;
  if (auto error = add_frame(scan, true, frame.arrival)) return write_failed(*error);
  return std::nullopt;
}

Recorder::StartResult Recorder::start_part(const SpsInfo& sps_info, SteadyTime arrival,
                                           std::string& error) {
  // Parameter sets too long for the sample description cannot be recorded.
  std::optional<Bytes> avcc = build_avcc_record(*s_.sps, *s_.pps, sps_info);
  // The skip returns before part_counter or base_name is touched.
  if (!avcc) return StartResult::Skipped;
  const WallTime start = s_.seams.clock->wall_now();
  // The base name is chosen once per recording, so every later part shares it and differs only by
  // its part number.
  if (!s_.base_name) s_.base_name = choose_base_name(s_.folder, s_.info, start);
  // True only when no part number has been used yet in this recording, which is what limits
  // pruning to the start of the recording.
  const bool first_attempt = s_.part_counter == 0;
  const VideoTrackConfig track{
      .avcc = std::move(*avcc), .width = sps_info.width, .height = sps_info.height};
  std::optional<FragmentWriter> writer;
  fs::path path;
  // Each attempt takes the next part number. An existing file moves on to the following number
  // until PART_NUMBER_LIMIT is reached; any other error fails the start. The counter stays
  // advanced even when the open fails.
  for (;;) {
    ++s_.part_counter;
    path = s_.folder / format_part_file_name(*s_.base_name, s_.part_counter);
    const RecordingMetadata metadata =
        build_recording_metadata(s_.info, start, std::nullopt, std::nullopt, s_.part_counter);
    auto opened = open_part_file(path, track, mp4_creation_time(start), metadata);
    if (opened) {
      writer = std::move(*opened);
      break;
    }
    if (opened.error() == std::errc::file_exists && s_.part_counter < PART_NUMBER_LIMIT) continue;
    error = format_path_error(path, opened.error());
    return StartResult::Failed;
  }
  // Old recordings are pruned only once, after the first part has opened, and the current base
  // name is passed to the prune.
  if (first_attempt && s_.keep) prune_recordings(s_.folder, s_.keep_count, {*s_.base_name});
  // The Started event also makes this path the status's current part, which the main thread can
  // read.
  set_recorder_status(*s_.status, {RecorderStatusEvent::Started{path}});
  s_.open_part = OpenPart{.writer = std::move(*writer),
                          .path = path,
                          .first_arrival = arrival,
                          .start = start,
                          .part_number = s_.part_counter,
                          .width = sps_info.width,
                          .height = sps_info.height};
  return StartResult::Started;
}

std::optional<std::string> Recorder::add_frame(const AccessUnitScan& scan, bool key,
                                               SteadyTime arrival) {
  OpenPart& part = *s_.open_part;
  FragmentWriter& w = part.writer;
  std::size_t total = 0;
  // The first pass only sizes the buffer: each NAL unit that is kept costs 4 bytes of length plus
  // its own size.
  for (ByteView nal : scan.nal_units) {
    if (keep_nal_unit(nal)) total += 4 + nal.size();
  }
  Bytes sample;
  sample.reserve(total);
  for (ByteView nal : scan.nal_units) {
    if (!keep_nal_unit(nal)) continue;
    // Each kept NAL unit is written with a 4-byte big-endian length in front, followed by its
    // bytes.
    const auto n = static_cast<std::uint32_t>(nal.size());
    sample.insert(sample.end(),
                  {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    sample.insert(sample.end(), nal.begin(), nal.end());
  }

  // Times count from the part's first arrival, so the key frame that opened the part is at tick 0.
  const std::uint64_t t = ticks_since(part.first_arrival, arrival);
  if (!w.time_base) w.time_base = t;
  std::uint64_t decode_time = sub0(t, *w.time_base);
  // Decode times strictly increase. Two frames that arrive at the same instant get 2970 and then
  // 2971.
  if (w.last_decode_time) decode_time = std::max(decode_time, *w.last_decode_time + 1);
  w.last_decode_time = decode_time;

  // The held sample is written only now, because its duration is the gap to this sample. After a
  // loss, a held sample at 10800 followed by a key frame at 180000 gets a duration of 169200,
  // capped at the uint32 maximum.
  if (w.held) {
    const std::uint64_t duration = std::min<std::uint64_t>(
        decode_time - w.held->decode_time, std::numeric_limits<std::uint32_t>::max());
    HeldSample held = std::move(*w.held);
    w.held.reset();
    if (auto added = add_sample(w, std::move(held.bytes), held.key, held.decode_time,
                                static_cast<std::uint32_t>(duration));
        !added) {
      return format_path_error(part.path, added.error());
    }
  }
  // The newest sample waits here until the next frame, or until finish_part gives it a duration.
  w.held = HeldSample{std::move(sample), key, decode_time};
  return std::nullopt;
}

std::optional<StopRequest> Recorder::flush_if_due() {
  if (!s_.open_part) return std::nullopt;
  OpenPart& part = *s_.open_part;
  FragmentWriter& w = part.writer;
  // There is nothing to flush before the first sample or while no samples are pending.
  if (!w.time_base || w.pending.empty()) return std::nullopt;
  const std::uint64_t t = ticks_since(part.first_arrival, s_.seams.clock->steady_now());
  // The span is measured against the clock rather than the last arrival, so a stream that has gone
  // quiet is still flushed on timeout wake-ups.
  if (sub0(sub0(t, *w.time_base), w.fragment_base) < FRAGMENT_SPAN) return std::nullopt;
  if (auto flushed = flush_fragment(w); !flushed) {
    return write_failed(format_path_error(part.path, flushed.error()));
  }
  return std::nullopt;
}

// Closes what is open and reports why the recording ended, with what became of the open part
// when it could not be closed whole.
void stop_with(RecorderState& state, RecorderStopReason reason) {
  // A Lost error replaces the reason entirely. Any other close error keeps the original reason and
  // only adds the note about what was kept.
  if (auto closed = finish_part(state, std::nullopt); !closed) {
    if (closed.error().kind == RecorderStopReason::Kind::Lost) {
      reason = closed.error();
    } else {
      reason.kept = closed.error().kept;
    }
  }
  set_recorder_status(*state.status, {RecorderStatusEvent::Stopped{std::move(reason)}});
}

// Whether the open part's file is still at its path.
bool open_part_lost(const RecorderState& state) {
  // With no part open this is false, so the loop goes on to the free-space check.
  return state.open_part &&
         !part_file_reachable(state.open_part->writer.file.get(), state.open_part->path);
}

}  // namespace

std::uint64_t ticks_since(SteadyTime first, SteadyTime at) {
  // An arrival at or before the first arrival counts as tick 0.
  if (at <= first) return 0;
  const auto micros = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(at - first).count());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Ticks are microseconds × 9 / 100, which is 90 kHz. The multiplication saturates instead of
  // overflowing. For example, 1 s is 1000000 µs, giving 9000000 / 100 = 90000 ticks, and 11 µs
  // gives 99 / 100 = 0.
  const std::uint64_t scaled = micros > kMax / 9 ? kMax : micros * 9;
  return scaled / 100;
}

void update_parameter_sets(RecorderState& state, ByteView bytes) {
  const AccessUnitScan scan = scan_access_unit(bytes);
  // The same rule as in handle_frame: a broken SPS never replaces one that was remembered.
  if (scan.sps && parse_sps(*scan.sps)) state.sps = Bytes(scan.sps->begin(), scan.sps->end());
  if (scan.pps) state.pps = Bytes(scan.pps->begin(), scan.pps->end());
}

std::string cut_short_note(const CutShortPart& cut) {
  // Ticks divided by MEDIA_TIMESCALE give the seconds shown in the note with one decimal.
  const double kept_seconds = static_cast<double>(cut.ticks_kept) / MEDIA_TIMESCALE;
  switch (cut.kept) {
    case CutShortPart::Kept::Closed:
    case CutShortPart::Kept::Fragmented:
      return fmt::format(
          "파일에 쓰지 못한 마지막 {}프레임은 빠졌고, 그 앞까지({:.1f}초)는 저장되어 재생됩니다.",
          cut.samples_dropped, kept_seconds);
    // Removed falls through to the note that the file was deleted, after the switch.
    case CutShortPart::Kept::Removed:
      break;
  }
  return "파일에 저장된 화면이 없어 이 파일은 지웠습니다.";
}

std::expected<void, RecorderStopReason> finish_part(RecorderState& state,
                                                    std::optional<WallTime> control_end) {
  if (!state.open_part) return {};
  // The part is moved out and open_part is reset before anything can fail, so every return leaves
  // no part open.
  OpenPart part = std::move(*state.open_part);
  state.open_part.reset();
  {
    // current is cleared under the status mutex because the main thread reads it under the same
    // lock.
    std::lock_guard lock(state.status->mutex);
    state.status->current.reset();
  }
  FragmentWriter& w = part.writer;
  // Closing an unreachable file would succeed and list a part nobody can open.
  if (!part_file_reachable(w.file.get(), part.path)) {
    // A lost part is neither closed nor listed in `finished`.
    return std::unexpected(RecorderStopReason::lost(part.path.string()));
  }
  const WallTime end = state.seams.clock->wall_now();
  const RecordingMetadata metadata =
      build_recording_metadata(state.info, part.start, end, control_end, part.part_number);
  // Lists the part with the box offsets the close reported, for patching the metadata later.
  const auto list = [&](const ClosedPart& closed) {
    state.finished.push_back(FinishedPart{.path = part.path,
                                          .info = state.info,
                                          .start = part.start,
                                          .end = end,
                                          .moov_offset = closed.moov_offset,
                                          .udta_offset = closed.udta_offset,
                                          .control_end = control_end,
                                          .part_number = part.part_number,
                                          .width = part.width,
                                          .height = part.height});
  };
  // A write error ends the part at its last whole fragment, closed there like any part, so
  // that everything written before the error plays and carries its metadata.
  const auto cut_short = [&](std::error_code error) {
    const CutShortPart cut = close_part_cut_short(w, part.path, metadata);
    // Only a part whose cut-short close succeeded is listed; Fragmented or Removed parts are not.
    if (cut.kept == CutShortPart::Kept::Closed) list(cut.closed);
    RecorderStopReason reason =
        RecorderStopReason::write_failed(format_path_error(part.path, error));
    reason.kept = cut_short_note(cut);
    return std::unexpected(std::move(reason));
  };
  // The last held sample has no next frame, so it runs until now. Its duration is clamped between
  // LAST_SAMPLE_MIN_DURATION and the uint32 maximum. For a stop 76 ms after the first arrival,
  // t_now is 6840; a held sample at 5940 gives 900, which is raised to 3000.
  if (w.held && w.time_base) {
    const std::uint64_t t_now = ticks_since(part.first_arrival, state.seams.clock->steady_now());
    const std::uint64_t duration = std::clamp<std::uint64_t>(
        sub0(sub0(t_now, *w.time_base), w.held->decode_time), LAST_SAMPLE_MIN_DURATION,
        std::numeric_limits<std::uint32_t>::max());
    HeldSample held = std::move(*w.held);
    w.held.reset();
    if (auto added = add_sample(w, std::move(held.bytes), held.key, held.decode_time,
                                static_cast<std::uint32_t>(duration));
        !added) {
      return cut_short(added.error());
    }
  }
  auto closed = close_part_file(w, metadata);
  if (!closed) return cut_short(closed.error());
  list(*closed);
  return {};
}

// Takes the state by value and returns the finished parts when the loop ends.
std::vector<FinishedPart> recorder_loop(RecorderState state, base::Receiver<RecorderMsg> rx) {
  Recorder recorder(state);
  const base::Clock& clock = *state.seams.clock;
  SteadyTime last_disk_check = clock.steady_now();
  for (;;) {
    std::optional<StopRequest> stop;
    auto received = rx.recv_timeout(RECEIVE_TIMEOUT);
    // A closed channel closes the part without reporting anything: any error from finish_part is
    // dropped.
    if (received.status == base::RecvStatus::Disconnected) {
      (void)finish_part(state, std::nullopt);
      break;
    }
    if (received.status == base::RecvStatus::Empty) {
      // The flush check runs only on wake-ups where no message arrived within RECEIVE_TIMEOUT.
      stop = recorder.flush_if_due();
    } else if (auto* params = std::get_if<RecorderMsg::ParamSets>(&received.value->value)) {
      update_parameter_sets(state, params->bytes);
    } else if (auto* frame = std::get_if<RecorderMsg::Frame>(&received.value->value)) {
      stop = recorder.handle_frame(*frame);
    } else {
      // Stop closes the part with the end of control. A failure is reported directly, since
      // stop_with would try to close a part that is already gone.
      const auto control_end = std::get<RecorderMsg::Stop>(received.value->value).control_end;
      if (auto closed = finish_part(state, control_end); !closed) {
        set_recorder_status(*state.status, {RecorderStatusEvent::Stopped{closed.error()}});
      }
      // The patch runs after the close, so the part just finished also gets the end of control.
      if (control_end) (void)patch_recording_metadata(state.finished, *control_end);
      break;
    }
    // The disk check runs on any iteration once the interval has passed, including ones that
    // handled a frame, but it is skipped when a stop is already pending.
    if (!stop && clock.steady_now() - last_disk_check >= DISK_CHECK_INTERVAL) {
      last_disk_check = clock.steady_now();
      // Losing the file takes precedence over low free space. A free space of exactly
      // LOW_DISK_LIMIT already counts as low.
      if (open_part_lost(state)) {
        stop = StopRequest{RecorderStopReason::lost(state.open_part->path.string())};
      } else if (auto free = state.seams.free_space(state.folder);
                 free && *free <= LOW_DISK_LIMIT) {
        stop = StopRequest{RecorderStopReason::low_disk(*free)};
      }
    }
    if (stop) {
      // stop_with closes the open part and posts the Stopped event before the loop ends.
      if (stop->reason) stop_with(state, *stop->reason);
      break;
    }
  }
  {
    // current is cleared again on every way out of the loop.
    std::lock_guard lock(state.status->mutex);
    state.status->current.reset();
  }
  return std::move(state.finished);
}

}  // namespace quonvel::recorder
