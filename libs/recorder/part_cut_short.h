#pragma once
// Ending a part whose writing failed (a full disk, an I/O error) so that what reached the file
// still plays, and checking that a part file is still the file at its path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "recorder/metadata.h"
#include "recorder/part_writer.h"

namespace quonvel::recorder {

// How a part cut short by a write error was left.
struct CutShortPart {
  enum class Kept {
    Closed,      // closed at its last whole fragment: the final index and the metadata
    Fragmented,  // the index could not be written either: cut at its last whole fragment
    Removed,     // no fragment had reached the file: nothing to play, the file is removed
  };
  Kept kept = Kept::Removed;
  std::uint64_t samples_kept = 0;
  std::uint64_t ticks_kept = 0;       // the kept samples' length, 90 kHz
  std::uint64_t samples_dropped = 0;  // pending and held samples that never reached the file
  std::uint64_t ticks_dropped = 0;    // their length, 90 kHz
  ClosedPart closed;                  // Closed only
};

// Drops every sample that is not in a whole fragment on the file, cuts the file back to its
// last whole fragment (which frees what a failed write left behind it) and closes it there with
// `metadata`. When the close fails too the file stays cut at that fragment, a fragmented MP4
// that plays; when no fragment was written the file is removed.
CutShortPart close_part_cut_short(FragmentWriter& w, const std::filesystem::path& path,
                                  const RecordingMetadata& metadata);

// Whether `path` still names the file open as `fd`: false once the file was removed, its folder
// removed or renamed, or its file system unmounted (the descriptor still writes, but into a
// file nobody will find).
bool part_file_reachable(int fd, const std::filesystem::path& path);

}  // namespace quonvel::recorder
