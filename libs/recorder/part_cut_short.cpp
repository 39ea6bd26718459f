#include "recorder/part_cut_short.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quonvel::recorder {

CutShortPart close_part_cut_short(FragmentWriter& w, const std::filesystem::path& path,
                                  const RecordingMetadata& metadata) {
  CutShortPart out;
  for (const PendingSample& s : w.pending) out.ticks_dropped += s.duration;
  out.samples_dropped = w.pending.size();
  w.pending.clear();
  w.pending_bytes = 0;
  if (w.held) {
    // Its length is unknown (it ended where the next frame would have begun): counted as none.
    ++out.samples_dropped;
    w.held.reset();
  }
  out.samples_kept = w.sizes.size();
  for (std::uint32_t d : w.durations) out.ticks_kept += d;
  if (w.sizes.empty()) {
    ::unlink(path.c_str());
    return out;
  }
  // A failed write may have left part of a fragment behind the last whole one; on a full disk
  // its blocks are what the index needs.
  if (::ftruncate(w.file.get(), static_cast<off_t>(w.position)) == 0) w.written_end = w.position;
  if (auto closed = close_part_file(w, metadata)) {
    out.kept = CutShortPart::Kept::Closed;
    out.closed = *closed;
    return out;
  }
  // Whatever of the index reached the file goes again: what is left is the fragmented part up
  // to its last whole fragment, which every player reads.
  (void)::ftruncate(w.file.get(), static_cast<off_t>(w.position));
  out.kept = CutShortPart::Kept::Fragmented;
  return out;
}

bool part_file_reachable(int fd, const std::filesystem::path& path) {
  struct stat open_file {};
  if (::fstat(fd, &open_file) != 0 || open_file.st_nlink == 0) return false;
  struct stat at_path {};
  if (::stat(path.c_str(), &at_path) != 0) return false;
  return at_path.st_dev == open_file.st_dev && at_path.st_ino == open_file.st_ino;
}

}  // namespace quonvel::recorder
