#pragma once
// Test equipment: a minimal reader of ISO base media boxes for checking written files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder/h264.h"

namespace quonvel::recorder::testing {

struct BoxInfo {
  std::string type;
  std::uint64_t offset = 0;  // of the box header, in the file
  std::uint64_t size = 0;
};

// The boxes directly inside [begin, end) of `file`.
std::vector<BoxInfo> list_boxes(const Bytes& file, std::uint64_t begin, std::uint64_t end);
inline std::vector<BoxInfo> top_level_boxes(const Bytes& file) {
  return list_boxes(file, 0, file.size());
}
// Follows a path of container boxes ("moov/trak/mdia/minf/stbl/stsz"); stsd's and meta's
// headers are skipped as needed. None when a step is missing.
std::optional<BoxInfo> find_box(const Bytes& file, const std::vector<std::string>& path,
                                std::uint64_t begin = 0);
// The payload of a full box (after version and flags) read as big-endian u32 values.
std::vector<std::uint32_t> full_box_u32s(const Bytes& file, const BoxInfo& box);
std::uint32_t be32(const Bytes& file, std::uint64_t at);
std::uint64_t be64(const Bytes& file, std::uint64_t at);

}  // namespace quonvel::recorder::testing
