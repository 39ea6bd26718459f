/*
 * Builds test input from ffmpeg runs and splits the resulting streams. Annex B H.264 is cut at
 * access unit delimiters, AV1 OBU streams at temporal delimiters, and raw video into equal frames.
 * Both H.264 functions rely on find_nals for start code positions.
 */
#include "codec/testing/media_fixtures.h"

#include "base/testing/run_tool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace quonvel::codec::testing {

std::filesystem::path make_scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quonvel-codec-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern becomes the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return base::testing::run_tool(all).exit_code == 0;
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

struct NalPos {
  std::size_t start;    // first byte of the start code
  std::size_t payload;  // first byte after it
};

std::vector<NalPos> find_nals(const Bytes& s) {
  std::vector<NalPos> out;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero before 00 00 01 makes a four-byte start code, and start then includes it in the
      // copied unit.
      const std::size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      out.push_back({start, i + 3});
      // With the loop's ++i, the scan resumes at the payload byte.
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::vector<Bytes> split_h264_access_units(const Bytes& stream) {
  std::vector<std::size_t> starts;
  for (const NalPos& n : find_nals(stream)) {
    // The NAL type is the low five bits of the first payload byte, and 9 is the delimiter. Bytes
    // before the first delimiter are dropped.
    if (n.payload < stream.size() && (stream[n.payload] & 0x1f) == 9) starts.push_back(n.start);
  }
  std::vector<Bytes> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

Bytes h264_nal_units(const Bytes& access_unit, std::initializer_list<int> types, bool exclude) {
  const auto nals = find_nals(access_unit);
  Bytes out;
  for (std::size_t k = 0; k < nals.size(); ++k) {
    const std::size_t end = k + 1 < nals.size() ? nals[k + 1].start : access_unit.size();
    const int type = access_unit[nals[k].payload] & 0x1f;
    bool listed = false;
    for (int t : types) listed = listed || t == type;
    // Kept when listed without exclude, or unlisted with it.
    if (listed != exclude) {
      out.insert(out.end(), access_unit.begin() + nals[k].start, access_unit.begin() + end);
    }
  }
  return out;
}

std::vector<Bytes> split_av1_temporal_units(const Bytes& stream) {
  std::vector<Bytes> units;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::size_t obu_start = pos;
    const std::uint8_t header = stream[pos++];
    // The type sits in bits 6..3, bit 2 flags an extension byte and bit 1 a size field.
    const int type = (header >> 3) & 0x0f;
    if (header & 0x04) ++pos;  // extension byte
    if ((header & 0x02) == 0) throw std::runtime_error("OBU without a size field");
    std::uint64_t size = 0;
    // LEB128 size, low seven bits first, top bit set while more follow; e.g. 0x96 0x01 gives 22 +
    // 128 = 150.
    for (int shift = 0; pos < stream.size(); shift += 7) {
      const std::uint8_t b = stream[pos++];
      size |= std::uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) break;
    }
    pos += size;
    if (pos > stream.size()) throw std::runtime_error("truncated OBU");
    // Type 2, the temporal delimiter, opens a new unit.
    if (type == 2 || units.empty()) units.emplace_back();
    units.back().insert(units.back().end(), stream.begin() + obu_start, stream.begin() + pos);
  }
  return units;
}

std::vector<Bytes> split_frames(const Bytes& bytes, std::size_t frame_size) {
  std::vector<Bytes> frames;
  // A trailing remainder shorter than frame_size is dropped; 320x240 NV12 frames are 115200 bytes.
  for (std::size_t off = 0; off + frame_size <= bytes.size(); off += frame_size) {
    frames.emplace_back(bytes.begin() + off, bytes.begin() + off + frame_size);
  }
  return frames;
}

}  // namespace quonvel::codec::testing
