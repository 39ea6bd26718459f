#include "recorder/part_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/writeback.h"
#include "recorder/io_error.h"

namespace quonvel::recorder {
namespace {

constexpr std::uint32_t kMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
constexpr std::uint32_t kKeySampleFlags = 0x02000000;
constexpr std::uint32_t kNonKeySampleFlags = 0x01010000;

void push_matrix(Buffer& buf) {
  for (std::uint32_t v : kMatrix) push_be_u32(buf, v);
}

std::uint64_t media_duration(const std::optional<SampleTables>& tables) {
  std::uint64_t sum = 0;
  if (tables) {
    for (std::uint32_t d : tables->durations) sum += d;
  }
  return sum;
}

void write_mvhd(Buffer& buf, std::uint32_t created, std::uint32_t movie_duration) {
  const auto box = begin_box(buf, "mvhd");
  write_full_box_header(buf, 0, 0);
  push_be_u32(buf, created);
  push_be_u32(buf, created);
  push_be_u32(buf, MOVIE_TIMESCALE);
  push_be_u32(buf, movie_duration);
  push_be_u32(buf, 0x00010000);
  push_be_u16(buf, 0x0100);
  push_be_u16(buf, 0);
  push_be_u32(buf, 0);
  push_be_u32(buf, 0);
  push_matrix(buf);
  for (int i = 0; i < 6; ++i) push_be_u32(buf, 0);
  push_be_u32(buf, 2);
  end_box(buf, box);
}

void write_tkhd(Buffer& buf, const VideoTrackConfig& track, std::uint32_t created,
                std::uint32_t movie_duration) {
  const auto box = begin_box(buf, "tkhd");
  write_full_box_header(buf, 0, 3);
  push_be_u32(buf, created);
  push_be_u32(buf, created);
  push_be_u32(buf, 1);
  push_be_u32(buf, 0);
  push_be_u32(buf, movie_duration);
  push_be_u32(buf, 0);
  push_be_u32(buf, 0);
  push_be_u16(buf, 0);
  push_be_u16(buf, 0);
  push_be_u16(buf, 0);
  push_be_u16(buf, 0);
  push_matrix(buf);
  push_be_u32(buf, track.width << 16);
  push_be_u32(buf, track.height << 16);
  end_box(buf, box);
}

void write_mdhd(Buffer& buf, std::uint32_t created, std::uint64_t duration) {
  const auto box = begin_box(buf, "mdhd");
  if (duration <= 0xFFFFFFFFu) {
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, created);
    push_be_u32(buf, created);
    push_be_u32(buf, MEDIA_TIMESCALE);
    push_be_u32(buf, static_cast<std::uint32_t>(duration));
  } else {
    write_full_box_header(buf, 1, 0);
    push_be_u64(buf, created);
    push_be_u64(buf, created);
    push_be_u32(buf, MEDIA_TIMESCALE);
    push_be_u64(buf, duration);
  }
  push_be_u16(buf, 0x55C4);  // "und"
  push_be_u16(buf, 0);
  end_box(buf, box);
}

void write_sample_entry(Buffer& buf, const VideoTrackConfig& track) {
  const auto stsd = begin_box(buf, "stsd");
  write_full_box_header(buf, 0, 0);
  push_be_u32(buf, 1);
  const auto avc1 = begin_box(buf, "avc1");
  for (int i = 0; i < 6; ++i) buf.push_back(0);
  push_be_u16(buf, 1);  // data_reference_index
  push_be_u16(buf, 0);
  push_be_u16(buf, 0);
  for (int i = 0; i < 3; ++i) push_be_u32(buf, 0);
  push_be_u16(buf, static_cast<std::uint16_t>(std::min<std::uint32_t>(track.width, 0xFFFF)));
  push_be_u16(buf, static_cast<std::uint16_t>(std::min<std::uint32_t>(track.height, 0xFFFF)));
  push_be_u32(buf, 0x00480000);
  push_be_u32(buf, 0x00480000);
  push_be_u32(buf, 0);
  push_be_u16(buf, 1);
  constexpr std::string_view kCompressor = "Quonvel H.264";
  buf.push_back(static_cast<std::uint8_t>(kCompressor.size()));
  push_bytes(buf, kCompressor);
  for (std::size_t i = 1 + kCompressor.size(); i < 32; ++i) buf.push_back(0);
  push_be_u16(buf, 0x0018);
  push_be_u16(buf, 0xFFFF);
  const auto avcc = begin_box(buf, "avcC");
  buf.insert(buf.end(), track.avcc.begin(), track.avcc.end());
  end_box(buf, avcc);
  end_box(buf, avc1);
  end_box(buf, stsd);
}

void write_empty_tables(Buffer& buf) {
  for (std::string_view type : {"stts", "stsc", "stco"}) {
    const auto box = begin_box(buf, type);
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, 0);
    end_box(buf, box);
  }
  const auto stsz = begin_box(buf, "stsz");
  write_full_box_header(buf, 0, 0);
  push_be_u32(buf, 0);
  push_be_u32(buf, 0);
  end_box(buf, stsz);
}

void write_sample_tables(Buffer& buf, const SampleTables& t) {
  {
    const auto box = begin_box(buf, "stts");
    write_full_box_header(buf, 0, 0);
    const std::uint64_t count_at = buf.size();
    push_be_u32(buf, 0);
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < t.durations.size();) {
      std::size_t j = i;
      while (j < t.durations.size() && t.durations[j] == t.durations[i]) ++j;
      push_be_u32(buf, static_cast<std::uint32_t>(j - i));
      push_be_u32(buf, t.durations[i]);
      ++entries;
      i = j;
    }
    put_be_u32(buf, count_at, entries);
    end_box(buf, box);
  }
  {
    const auto box = begin_box(buf, "stss");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, static_cast<std::uint32_t>(t.sync_samples.size()));
    for (std::uint32_t n : t.sync_samples) push_be_u32(buf, n);
    end_box(buf, box);
  }
  {
    const auto box = begin_box(buf, "stsc");
    write_full_box_header(buf, 0, 0);
    const std::uint64_t count_at = buf.size();
    push_be_u32(buf, 0);
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < t.chunks.size(); ++i) {
      if (i == 0 || t.chunks[i].samples != t.chunks[i - 1].samples) {
        push_be_u32(buf, static_cast<std::uint32_t>(i + 1));
        push_be_u32(buf, t.chunks[i].samples);
        push_be_u32(buf, 1);
        ++entries;
      }
    }
    put_be_u32(buf, count_at, entries);
    end_box(buf, box);
  }
  {
    const auto box = begin_box(buf, "stsz");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, 0);
    push_be_u32(buf, static_cast<std::uint32_t>(t.sizes.size()));
    for (std::uint32_t s : t.sizes) push_be_u32(buf, s);
    end_box(buf, box);
  }
  {
    const auto box = begin_box(buf, "co64");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, static_cast<std::uint32_t>(t.chunks.size()));
    for (const ChunkRecord& c : t.chunks) push_be_u64(buf, c.offset);
    end_box(buf, box);
  }
}

const std::uint8_t kFreeType[4] = {'f', 'r', 'e', 'e'};

// Starts the writeback of the whole pages written since the last start, once there are
// WRITEBACK_BATCH bytes of them. The last page, which the next fragment goes on filling, is left
// for later rather than written twice. Best effort: the close's sync reports any error.
void start_finished_writeback(FragmentWriter& w) {
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t finished = w.position / page * page;
  if (finished < w.writeback_from + WRITEBACK_BATCH) return;
  base::start_writeback(w.file.get(), w.writeback_from, finished - w.writeback_from);
  w.writeback_from = finished;
}

}  // namespace

std::uint32_t mp4_creation_time(WallTime t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs <= 0) return static_cast<std::uint32_t>(MP4_EPOCH_OFFSET);
  const std::uint64_t v = static_cast<std::uint64_t>(secs) + MP4_EPOCH_OFFSET;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

void write_ftyp_box(Buffer& buf) {
  const auto box = begin_box(buf, "ftyp");
  push_bytes(buf, "isom");
  push_be_u32(buf, 512);
  for (std::string_view brand : {"isom", "iso6", "iso2", "avc1", "mp41"}) push_bytes(buf, brand);
  end_box(buf, box);
}

std::pair<Buffer, std::uint64_t> build_moov(const VideoTrackConfig& track,
                                            std::uint32_t creation_time,
                                            const std::optional<SampleTables>& tables,
                                            const RecordingMetadata& metadata) {
  Buffer buf;
  std::size_t capacity = 4096;
  if (tables) capacity += 8 * tables->sizes.size() + 20 * tables->chunks.size();
  buf.reserve(capacity);

  const std::uint64_t media = media_duration(tables);
  const std::uint32_t movie = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(media * MOVIE_TIMESCALE / MEDIA_TIMESCALE, 0xFFFFFFFFu));

  const auto moov = begin_box(buf, "moov");
  write_mvhd(buf, creation_time, movie);
  const auto trak = begin_box(buf, "trak");
  write_tkhd(buf, track, creation_time, movie);
  const auto mdia = begin_box(buf, "mdia");
  write_mdhd(buf, creation_time, media);
  {
    const auto hdlr = begin_box(buf, "hdlr");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, 0);
    push_bytes(buf, "vide");
    for (int i = 0; i < 3; ++i) push_be_u32(buf, 0);
    push_bytes(buf, "Quonvel Video");
    buf.push_back(0);
    end_box(buf, hdlr);
  }
  const auto minf = begin_box(buf, "minf");
  {
    const auto vmhd = begin_box(buf, "vmhd");
    write_full_box_header(buf, 0, 1);
    for (int i = 0; i < 4; ++i) push_be_u16(buf, 0);
    end_box(buf, vmhd);
    const auto dinf = begin_box(buf, "dinf");
    const auto dref = begin_box(buf, "dref");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, 1);
    const auto url = begin_box(buf, "url ");
    write_full_box_header(buf, 0, 1);
    end_box(buf, url);
    end_box(buf, dref);
    end_box(buf, dinf);
  }
  const auto stbl = begin_box(buf, "stbl");
  write_sample_entry(buf, track);
  if (tables) {
    write_sample_tables(buf, *tables);
  } else {
    write_empty_tables(buf);
  }
  end_box(buf, stbl);
  end_box(buf, minf);
  end_box(buf, mdia);
  end_box(buf, trak);
  if (!tables) {
    const auto mvex = begin_box(buf, "mvex");
    const auto trex = begin_box(buf, "trex");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, 1);
    push_be_u32(buf, 1);
    push_be_u32(buf, 0);
    push_be_u32(buf, 0);
    push_be_u32(buf, 0);
    end_box(buf, trex);
    end_box(buf, mvex);
  }
  const std::uint64_t udta_offset = buf.size();
  write_udta_box(buf, metadata);
  end_box(buf, moov);
  return {std::move(buf), udta_offset};
}

std::expected<FragmentWriter, std::error_code> open_part_file(const std::filesystem::path& path,
                                                              VideoTrackConfig track,
                                                              std::uint32_t creation_time,
                                                              const RecordingMetadata& metadata) {
  // Session recordings show the customer's screen: readable by the operator only.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_system_error());

  FragmentWriter w;
  w.file = UniqueFd(fd);
  w.track = std::move(track);
  w.creation_time = creation_time;

  Buffer header;
  header.reserve(2048);
  write_ftyp_box(header);
  auto [moov, udta_offset] = build_moov(w.track, creation_time, std::nullopt, metadata);
  (void)udta_offset;
  header.insert(header.end(), moov.begin(), moov.end());
  if (auto written = write_all_at(fd, header, 0); !written) {
    // The file is ours (created just now) and holds no media yet.
    ::unlink(path.c_str());
    return std::unexpected(written.error());
  }
  w.position = header.size();
  w.written_end = w.position;
  w.init_moov_offset = kFileTypeBoxSize;
  return w;
}

IoResult add_sample(FragmentWriter& w, Bytes&& sample, bool key, std::uint64_t decode_time,
                    std::uint32_t duration) {
  // The mdat size field is 32 bits; a sample that cannot fit is refused, not wrapped.
  if (sample.size() > 0xFFFFFFFFu - 8 - w.pending_bytes) {
    return std::unexpected(make_error_code(RecorderErrc::TooLarge));
  }
  if (w.pending.empty()) w.fragment_base = decode_time;
  w.pending_bytes += sample.size();
  w.pending.push_back(PendingSample{.duration = duration,
                                    .size = static_cast<std::uint32_t>(sample.size()),
                                    .key = key,
                                    .bytes = std::move(sample)});
  const std::uint64_t end = decode_time + duration;
  const std::uint64_t span = end > w.fragment_base ? end - w.fragment_base : 0;
  if (span > FRAGMENT_SPAN - 1 || w.pending_bytes > FRAGMENT_MAX_BYTES) {
    return flush_fragment(w);
  }
  return {};
}

IoResult add_sample(FragmentWriter& w, ByteView sample, bool key, std::uint64_t decode_time,
                    std::uint32_t duration) {
  if (sample.size() > 0xFFFFFFFFu - 8 - w.pending_bytes) {
    return std::unexpected(make_error_code(RecorderErrc::TooLarge));
  }
  return add_sample(w, Bytes(sample.begin(), sample.end()), key, decode_time, duration);
}

IoResult flush_fragment(FragmentWriter& w) {
  if (w.pending.empty()) return {};
  const std::uint32_t sequence = w.sequence + 1;

  Buffer buf;
  buf.reserve(12 * w.pending.size() + 104);
  const auto moof = begin_box(buf, "moof");
  {
    const auto mfhd = begin_box(buf, "mfhd");
    write_full_box_header(buf, 0, 0);
    push_be_u32(buf, sequence);
    end_box(buf, mfhd);
  }
  const auto traf = begin_box(buf, "traf");
  {
    const auto tfhd = begin_box(buf, "tfhd");
    write_full_box_header(buf, 0, 0x020000);
    push_be_u32(buf, 1);
    end_box(buf, tfhd);
    const auto tfdt = begin_box(buf, "tfdt");
    write_full_box_header(buf, 1, 0);
    push_be_u64(buf, w.fragment_base);
    end_box(buf, tfdt);
  }
  const auto trun = begin_box(buf, "trun");
  write_full_box_header(buf, 0, 0x000701);
  push_be_u32(buf, static_cast<std::uint32_t>(w.pending.size()));
  const std::uint64_t data_offset_at = buf.size();
  push_be_u32(buf, 0);
  for (const PendingSample& s : w.pending) {
    push_be_u32(buf, s.duration);
    push_be_u32(buf, s.size);
    push_be_u32(buf, s.key ? kKeySampleFlags : kNonKeySampleFlags);
  }
  end_box(buf, trun);
  end_box(buf, traf);
  end_box(buf, moof);
  put_be_u32(buf, data_offset_at, static_cast<std::uint32_t>(buf.size() - moof + 8));
  push_be_u32(buf, static_cast<std::uint32_t>(w.pending_bytes + 8));
  push_bytes(buf, "mdat");

  // The header and every sample in one call (write_all_at splits it only past the system's
  // limit on pieces per call).
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(1 + w.pending.size());
  parts.emplace_back(buf);
  for (const PendingSample& s : w.pending) parts.emplace_back(s.bytes);
  w.written_end = std::max(w.written_end, w.position + buf.size() + w.pending_bytes);
  if (auto r = write_all_at(w.file.get(), parts, w.position); !r) return r;

  w.sequence = sequence;
  w.moof_offsets.push_back(w.position);
  w.chunks.push_back(ChunkRecord{.offset = w.position + buf.size(),
                                 .samples = static_cast<std::uint32_t>(w.pending.size())});
  const std::size_t flushed_before = w.sizes.size();
  for (std::size_t i = 0; i < w.pending.size(); ++i) {
    const PendingSample& s = w.pending[i];
    w.durations.push_back(s.duration);
    w.sizes.push_back(s.size);
    if (s.key) w.sync_samples.push_back(static_cast<std::uint32_t>(flushed_before + i + 1));
  }
  w.position += buf.size() + w.pending_bytes;
  w.pending.clear();
  w.pending_bytes = 0;
  start_finished_writeback(w);
  return {};
}

std::expected<ClosedPart, std::error_code> close_part_file(FragmentWriter& w,
                                                           const RecordingMetadata& metadata) {
  return close_part_file(w, metadata, {});
}

std::expected<ClosedPart, std::error_code> close_part_file(FragmentWriter& w,
                                                           const RecordingMetadata& metadata,
                                                           const CloseStepHook& after_step) {
  const auto stopped = [&after_step](std::string_view step) {
    return after_step && !after_step(step);
  };
  const auto interrupted = [] {
    return std::unexpected(std::make_error_code(std::errc::interrupted));
  };
  if (auto r = flush_fragment(w); !r) return std::unexpected(r.error());
  const SampleTables tables{w.durations, w.sizes, w.sync_samples, w.chunks};
  auto [moov, udta_in_moov] = build_moov(w.track, w.creation_time, tables, metadata);
  if (moov.size() > 0xFFFFFFFFu) return std::unexpected(make_error_code(RecorderErrc::TooLarge));
  const ClosedPart closed{.moov_offset = w.position, .udta_offset = w.position + udta_in_moov};
  // `position` moves only once everything is done, so a second attempt after an error writes the
  // same index to the same place.
  const std::uint64_t end = w.position + moov.size();
  const std::uint64_t reached = std::max(w.written_end, end);
  w.written_end = reached;
  if (auto r = write_all_at(w.file.get(), moov, w.position); !r) return std::unexpected(r.error());
  // Nothing may follow the index: bytes left past it by an earlier failed write (of a longer
  // index, say) would break the later metadata rewrite, which relies on the moov ending at the
  // end of the file. Without such a write there is nothing to cut.
  if (reached > end) {
    if (::ftruncate(w.file.get(), static_cast<off_t>(end)) != 0) {
      return std::unexpected(last_system_error());
    }
    w.written_end = end;
  }
  if (stopped("index")) return interrupted();
  // The final index must be on the disk before any old index box stops being one: otherwise the
  // disk may keep the retypes of a crash and lose the index, and the file has no frame at all.
  if (auto r = sync_file(w.file.get()); !r) return std::unexpected(r.error());
  if (stopped("index synced")) return interrupted();
  // The retypes follow one another with nothing in between, so the file passes through their
  // intermediate states only for the moment of a few 4-byte writes. The fragments go first and
  // the initial index last, the one retype after which readers take the final index.
  for (std::uint64_t offset : w.moof_offsets) {
    if (auto r = write_all_at(w.file.get(), kFreeType, offset + 4); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = write_all_at(w.file.get(), kFreeType, w.init_moov_offset + 4); !r) {
    return std::unexpected(r.error());
  }
  if (stopped("retyped")) return interrupted();
  // The retypes change bytes inside the file only; its size and blocks are on the disk already.
  // Their pages are sent to the disk now, without waiting and without a second flush of the
  // disk's cache, which cost as much as the whole first flush. Should a crash lose them after
  // all, the file reads as it did before the retypes (the final index behind the fragmented
  // one) and plays. A later rewrite of the metadata flushes the whole file again.
  if (auto r = start_writeback(w.file.get()); !r) return std::unexpected(r.error());
  if (stopped("synced")) return interrupted();
  w.position = end;
  return closed;
}

}  // namespace quonvel::recorder
