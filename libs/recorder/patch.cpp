#include "recorder/patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "recorder/file_io.h"
#include "recorder/io_error.h"
#include "recorder/mp4_box.h"

namespace quonvel::recorder {
namespace {

std::unexpected<std::error_code> structure_changed() {
  return std::unexpected(make_error_code(RecorderErrc::StructureChanged));
}

// Checks that a box of `type` starts at `offset` and ends exactly at `file_size`.
IoResult check_box_at_end(int fd, std::uint64_t offset, const char* type, std::uint64_t file_size) {
  if (offset > file_size || file_size - offset < 8) return structure_changed();
  std::array<std::uint8_t, 8> header{};
  if (auto r = read_exact_at(fd, header, offset); !r) return r;
  if (std::memcmp(header.data() + 4, type, 4) != 0) return structure_changed();
  if (offset + read_be_u32(header.data()) != file_size) return structure_changed();
  return {};
}

IoResult patch_one(const FinishedPart& part, WallTime control_end) {
  const RecordingMetadata meta =
      build_recording_metadata(part.info, part.start, part.end, control_end, part.part_number);

  const int raw = ::open(part.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return std::unexpected(last_system_error());
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
  if (!S_ISREG(st.st_mode)) return structure_changed();
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // The udta must lie inside the moov, after the moov's own header.
  if (part.udta_offset < part.moov_offset + 8) return structure_changed();
  if (auto r = check_box_at_end(fd.get(), part.moov_offset, "moov", size); !r) return r;
  if (auto r = check_box_at_end(fd.get(), part.udta_offset, "udta", size); !r) return r;

  Buffer udta;
  udta.reserve(2048);
  write_udta_box(udta, meta);
  const std::uint64_t new_end = part.udta_offset + udta.size();
  if (new_end - part.moov_offset > 0xFFFFFFFFu) {
    return std::unexpected(make_error_code(RecorderErrc::TooLarge));
  }
  Buffer moov_size;
  push_be_u32(moov_size, static_cast<std::uint32_t>(new_end - part.moov_offset));

  // A growing udta gets its room first: on a full disk that fails before any byte has changed,
  // where a write could stop half-way and leave a udta that no longer ends at the file's end
  // (refused by every later attempt). Whatever the reservation added is given back.
  if (new_end > size) {
    if (int err = ::posix_fallocate(fd.get(), static_cast<off_t>(part.udta_offset),
                                    static_cast<off_t>(udta.size()));
        err != 0) {
      (void)::ftruncate(fd.get(), static_cast<off_t>(size));
      return std::unexpected(std::error_code(err, std::system_category()));
    }
  }
  if (auto r = write_all_at(fd.get(), udta, part.udta_offset); !r) return r;
  if (auto r = write_all_at(fd.get(), moov_size, part.moov_offset); !r) return r;
  if (::ftruncate(fd.get(), static_cast<off_t>(new_end)) != 0) {
    return std::unexpected(last_system_error());
  }
  return sync_file(fd.get());
}

}  // namespace

std::vector<PatchFailure> patch_recording_metadata(std::vector<FinishedPart>& parts,
                                                   WallTime control_end) {
  std::vector<PatchFailure> failures;
  for (FinishedPart& part : parts) {
    if (part.control_end) continue;
    if (auto r = patch_one(part, control_end); r) {
      part.control_end = control_end;
    } else {
      failures.emplace_back(part.path, r.error());
    }
  }
  return failures;
}

}  // namespace quonvel::recorder
