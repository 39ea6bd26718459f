/*
 * Reads ISO base media boxes from a file held in memory. list_boxes walks one level of size and
 * type headers, and find_box repeats that walk inside each box it finds to follow a path of types.
 * full_box_u32s reads a full box's payload as big-endian words, and every read goes through be32.
 */
#include "recorder/testing/boxes.h"

namespace quonvel::recorder::testing {

std::uint32_t be32(const Bytes& f, std::uint64_t at) {
  return (std::uint32_t{f[at]} << 24) | (std::uint32_t{f[at + 1]} << 16) |
         (std::uint32_t{f[at + 2]} << 8) | f[at + 3];
}

std::uint64_t be64(const Bytes& f, std::uint64_t at) {
  return (std::uint64_t{be32(f, at)} << 32) | be32(f, at + 4);
}

std::vector<BoxInfo> list_boxes(const Bytes& file, std::uint64_t begin, std::uint64_t end) {
  std::vector<BoxInfo> boxes;
  std::uint64_t at = begin;
  while (at + 8 <= end) {
    const std::uint64_t size = be32(file, at);
    // A 32-bit size under 8 ends the listing, which includes the 0 and 1 size forms, as does a box
    // that would pass end.
    if (size < 8 || at + size > end) break;
    boxes.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8), at, size});
    at += size;
  }
  return boxes;
}

std::optional<BoxInfo> find_box(const Bytes& file, const std::vector<std::string>& path,
                                std::uint64_t begin) {
  std::uint64_t from = begin;
  std::uint64_t to = file.size();
  std::optional<BoxInfo> found;
  for (const std::string& step : path) {
    if (found) {
      // Children begin after the 8-byte header. meta adds 4 bytes of version and flags, stsd adds
      // those plus a 4-byte entry count, and avc1 adds its 78 bytes of fixed sample entry fields.
      from = found->offset + 8;
      if (found->type == "meta") from += 4;
      if (found->type == "stsd") from += 8;
      if (found->type == "avc1") from += 78;
      to = found->offset + found->size;
    }
    found.reset();
    for (const BoxInfo& b : list_boxes(file, from, to)) {
      if (b.type == step) {
        found = b;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return found;
}

std::vector<std::uint32_t> full_box_u32s(const Bytes& file, const BoxInfo& box) {
  std::vector<std::uint32_t> out;
  // Offset 12 skips the 8-byte header and the 4 bytes of version and flags.
  for (std::uint64_t at = box.offset + 12; at + 4 <= box.offset + box.size; at += 4) {
    out.push_back(be32(file, at));
  }
  return out;
}

}  // namespace quonvel::recorder::testing
