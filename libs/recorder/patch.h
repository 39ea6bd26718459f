#pragma once
// Rewriting the metadata of finished part files in place once the end of control is known.
// Runs on whichever thread ends the recording (the recorder thread or the main thread).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder/metadata.h"

namespace quonvel::recorder {

// One closed part file and what is needed to rewrite its metadata later.
struct FinishedPart {
  std::filesystem::path path;
  RecordingInfo info;
  WallTime start{};
  WallTime end{};
  std::uint64_t moov_offset = 0;
  std::uint64_t udta_offset = 0;
  std::optional<WallTime> control_end;  // set once written into the file
  std::uint32_t part_number = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using PatchFailure = std::pair<std::filesystem::path, std::error_code>;

// Writes `control_end` into every part that does not have it yet. The udta box is replaced, the
// moov size and the file length follow it; no other byte changes. A part whose moov or udta is
// no longer where it was written, or no longer ends at the end of the file, is refused without
// touching it. Rewritten parts get `control_end` set; the others are returned with their error.
std::vector<PatchFailure> patch_recording_metadata(std::vector<FinishedPart>& parts,
                                                   WallTime control_end);

}  // namespace quonvel::recorder
