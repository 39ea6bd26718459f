/*
 * Splits an Annex B byte stream into NAL units, parses an H.264 sequence parameter set, and builds
 * an avcC decoder configuration record from one SPS and one PPS. scan_access_unit finds units by
 * their start codes, sets the IDR flag, and keeps the last SPS and the last PPS it sees as views
 * into the input. parse_sps first strips emulation-prevention bytes into an RBSP and then walks it
 * with BitReader's fixed-width and Exp-Golomb reads. Any read past the end makes the whole parse
 * fail. The profile, level, chroma and bit-depth fields it returns in SpsInfo feed
 * build_avcc_record.
 */
#include "recorder/h264.h"

#include <algorithm>

namespace quonvel::recorder {
namespace {

constexpr std::uint64_t kMaxPictureSide = 16384;

// For these profiles the SPS carries chroma format, bit depths and scaling matrices. For any other
// profile the parser leaves those SpsInfo fields as initialised.
bool has_chroma_fields(std::uint8_t profile_idc) {
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// Consumes one scaling list; only the bit count matters, the values are not kept.
bool skip_scaling_list(BitReader& r, int entries) {
  // Both start at 8, and once next reaches 0 no further deltas are read. The double modulo keeps
  // the result in 0..255 when last + delta is negative; for example 8 + (-10) gives 254.
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (int i = 0; i < entries; ++i) {
    if (next != 0) {
      auto delta = r.se();
      if (!delta) return false;
      next = ((last + *delta) % 256 + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}

ByteView trim_trailing_zeros(ByteView unit) {
  // Zero bytes before the next start code are padding or the extra zero of a four-byte start code.
  // For example, 00 00 00 01 leaves one 0 on the previous unit, and that 0 is removed here.
  std::size_t n = unit.size();
  while (n > 0 && unit[n - 1] == 0) --n;
  return unit.first(n);
}

}  // namespace

// The type is the low five bits of the header byte; an empty unit reports 0.
std::uint8_t nal_unit_type(ByteView nal) { return nal.empty() ? 0 : (nal[0] & 0x1F); }

AccessUnitScan scan_access_unit(ByteView bytes) {
  AccessUnitScan scan;
  // Offsets just after each start code.
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i + 3 <= bytes.size()) {
    // A third byte above 1 rules out a start code at i, i + 1 and i + 2 alike.
    if (bytes[i + 2] > 1) {
      i += 3;
    } else if (bytes[i + 2] == 1 && bytes[i + 1] == 0 && bytes[i] == 0) {
      // The unit begins right after 00 00 01.
      starts.push_back(i + 3);
      i += 3;
    } else {
      // The third byte is 0, or it is 1 without 00 00 before it. Only a one-byte step can still
      // catch a start code beginning at i + 1 or i + 2.
      ++i;
    }
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    ByteView unit;
    if (k + 1 < starts.size()) {
      // The next start code begins 3 bytes before its recorded offset. The last unit runs to the
      // end of the buffer and is not trimmed.
      unit = trim_trailing_zeros(bytes.subspan(begin, starts[k + 1] - 3 - begin));
    } else {
      unit = bytes.subspan(begin);
    }
    // Adjacent start codes, or a gap holding only zeros, give empty units, which are dropped.
    if (!unit.empty()) scan.nal_units.push_back(unit);
  }
  for (ByteView unit : scan.nal_units) {
    switch (nal_unit_type(unit)) {
      case kNalTypeIdr:
        scan.has_idr = true;
        break;
      case kNalTypeSps:
        scan.sps = unit;
        break;
      case kNalTypePps:
        scan.pps = unit;
        break;
      default:
        break;
    }
  }
  return scan;
}

// Drops access unit delimiters and filler data; an empty unit is kept.
bool keep_nal_unit(ByteView nal) {
  if (nal.empty()) return true;
  const std::uint8_t type = nal_unit_type(nal);
  return type != kNalTypeAud && type != kNalTypeFiller;
}

std::optional<std::uint32_t> BitReader::u(unsigned bits) {
  // At most 32 bits fit the result. A read past the buffer fails without moving bit_pos_.
  if (bits > 32 || bit_pos_ + bits > rbsp_.size() * 8) return std::nullopt;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const std::uint8_t byte = rbsp_[bit_pos_ / 8];
    const unsigned bit = (byte >> (7 - bit_pos_ % 8)) & 1U;
    value = (value << 1) | bit;
    ++bit_pos_;
  }
  return value;
}

// Exp-Golomb: counts zeros up to the first 1, then reads that many more bits, giving 2^zeros - 1 +
// rest. For example, 00101 has zeros 2 and rest 01, so the value is 4.
std::optional<std::uint32_t> BitReader::ue() {
  unsigned zeros = 0;
  while (true) {
    auto bit = u(1);
    if (!bit) return std::nullopt;
    if (*bit == 1) break;
    // A run of 32 zeros is rejected, which caps zeros at 31 and keeps the value below 2^32.
    if (++zeros == 32) return std::nullopt;
  }
  auto rest = u(zeros);
  if (!rest) return std::nullopt;
  const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + *rest;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// Maps ue codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: an odd k gives (k + 1) / 2 and an even k gives
// -k / 2.
std::optional<std::int64_t> BitReader::se() {
  auto k = ue();
  if (!k) return std::nullopt;
  const std::int64_t v = *k;
  return (v % 2 == 1) ? (v + 1) / 2 : -(v / 2);
}

// Drops the header byte and every 0x03 that follows two or more zeros, resetting the zero count
// each time. For example, 67 00 00 03 01 becomes 00 00 01.
Bytes nal_payload_to_rbsp(ByteView nal) {
  Bytes rbsp;
  if (nal.size() <= 1) return rbsp;
  rbsp.reserve(nal.size() - 1);
  unsigned zeros = 0;
  for (std::uint8_t byte : nal.subspan(1)) {
    if (byte == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = (byte == 0) ? zeros + 1 : 0;
  }
  return rbsp;
}

std::optional<SpsInfo> parse_sps(ByteView nal) {
  // Needs a header plus the three bytes for profile, constraints and level, and the type must be
  // SPS.
  if (nal.size() <= 3 || nal_unit_type(nal) != kNalTypeSps) return std::nullopt;
  BitReader r(nal_payload_to_rbsp(nal));
  SpsInfo info;

  auto profile = r.u(8);
  auto constraints = r.u(8);
  auto level = r.u(8);
  // The ue after level is the parameter set id, read only to step past it.
  if (!profile || !constraints || !level || !r.ue()) return std::nullopt;
  info.profile_idc = static_cast<std::uint8_t>(*profile);
  info.constraint_flags = static_cast<std::uint8_t>(*constraints);
  info.level_idc = static_cast<std::uint8_t>(*level);

  bool separate_colour_planes = false;
  if (has_chroma_fields(info.profile_idc)) {
    auto chroma = r.ue();
    // Only values 0 to 3 are accepted; 3 adds the separate-colour-plane flag.
    if (!chroma || *chroma >= 4) return std::nullopt;
    info.chroma_format_idc = *chroma;
    if (*chroma == 3) {
      auto flag = r.u(1);
      if (!flag) return std::nullopt;
      separate_colour_planes = *flag == 1;
    }
    auto luma = r.ue();
    auto chroma_depth = r.ue();
    auto bypass = r.u(1);
    auto matrix_present = r.u(1);
    if (!luma || !chroma_depth || !bypass || !matrix_present) return std::nullopt;
    info.bit_depth_luma_minus8 = *luma;
    info.bit_depth_chroma_minus8 = *chroma_depth;
    if (*matrix_present == 1) {
      // Chroma format 3 has 12 list flags and the others have 8; the first six lists hold 16
      // entries and the rest hold 64.
      const int lists = (info.chroma_format_idc == 3) ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        auto present = r.u(1);
        if (!present) return std::nullopt;
        if (*present == 1 && !skip_scaling_list(r, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }

  if (!r.ue()) return std::nullopt;  // log2_max_frame_num_minus4
  auto poc_type = r.ue();
  if (!poc_type) return std::nullopt;
  // Type 0 has one ue and type 1 has a flag, two offsets, a cycle count and one offset per cycle
  // entry; any other type reads nothing more.
  if (*poc_type == 0) {
    if (!r.ue()) return std::nullopt;
  } else if (*poc_type == 1) {
    if (!r.u(1) || !r.se() || !r.se()) return std::nullopt;
    auto cycle = r.ue();
    // Capping the cycle count at 255 keeps the loop bounded.
    if (!cycle || *cycle >= 256) return std::nullopt;
    for (std::uint32_t i = 0; i < *cycle; ++i) {
      if (!r.se()) return std::nullopt;
    }
  }

  if (!r.ue() || !r.u(1)) return std::nullopt;  // max_num_ref_frames, gaps flag
  auto width_mbs = r.ue();
  auto height_units = r.ue();
  auto frame_mbs_only = r.u(1);
  if (!width_mbs || !height_units || !frame_mbs_only) return std::nullopt;
  if (*frame_mbs_only == 0 && !r.u(1)) return std::nullopt;  // mb_adaptive_frame_field_flag
  if (!r.u(1)) return std::nullopt;                          // direct_8x8_inference_flag
  auto cropping = r.u(1);
  if (!cropping) return std::nullopt;
  std::uint64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (*cropping == 1) {
    auto left = r.ue();
    auto right = r.ue();
    auto top = r.ue();
    auto bottom = r.ue();
    if (!left || !right || !top || !bottom) return std::nullopt;
    crop_left = *left;
    crop_right = *right;
    crop_top = *top;
    crop_bottom = *bottom;
  }

  // frame_mbs_only = 1 gives a factor of 1, while field coding (0) doubles the height units.
  const std::uint64_t field_factor = 2 - std::uint64_t{*frame_mbs_only};
  std::uint64_t crop_unit_x = 1;
  std::uint64_t crop_unit_y = field_factor;
  // 4:2:0 crops in steps of 2 both ways, doubled vertically for field coding; 4:2:2 crops in steps
  // of 2 only horizontally. For example, width_mbs 119 and height_units 67 give 1920x1088, and
  // crop_bottom 4 in 4:2:0 removes 8 lines, leaving 1080.
  if (!separate_colour_planes && info.chroma_format_idc == 1) {
    crop_unit_x = 2;
    crop_unit_y = 2 * field_factor;
  } else if (!separate_colour_planes && info.chroma_format_idc == 2) {
    crop_unit_x = 2;
  }
  const std::uint64_t frame_width = (std::uint64_t{*width_mbs} + 1) * 16;
  const std::uint64_t frame_height = field_factor * (std::uint64_t{*height_units} + 1) * 16;
  const std::uint64_t crop_x = crop_unit_x * (crop_left + crop_right);
  const std::uint64_t crop_y = crop_unit_y * (crop_top + crop_bottom);
  // A crop larger than the frame fails instead of wrapping the unsigned subtraction.
  if (crop_x > frame_width || crop_y > frame_height) return std::nullopt;
  const std::uint64_t width = frame_width - crop_x;
  const std::uint64_t height = frame_height - crop_y;
  // Each side must fall within 1 to 16384.
  if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide) {
    return std::nullopt;
  }
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);
  return info;
}

std::optional<Bytes> build_avcc_record(ByteView sps, ByteView pps, const SpsInfo& info) {
  // Each parameter set length must fit the record's 16-bit length field.
  if (sps.size() > 0xFFFF || pps.size() > 0xFFFF) return std::nullopt;
  Bytes out;
  out.reserve(11 + sps.size() + pps.size() + 4);
  out.push_back(1);
  out.push_back(info.profile_idc);
  out.push_back(info.constraint_flags);
  out.push_back(info.level_idc);
  // 0xFF holds reserved bits and a length-size field of 3, meaning 4-byte NAL lengths. 0xE1 holds
  // reserved bits and an SPS count of 1.
  out.push_back(0xFF);
  out.push_back(0xE1);
  out.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(sps.size()));
  out.insert(out.end(), sps.begin(), sps.end());
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(pps.size()));
  out.insert(out.end(), pps.begin(), pps.end());
  // For these profiles the record ends with chroma format and both bit depths, each padded with
  // reserved 1 bits, followed by a zero count of SPS extensions.
  switch (info.profile_idc) {
    case 100:
    case 110:
    case 122:
    case 144:
      out.push_back(static_cast<std::uint8_t>(info.chroma_format_idc | 0xFC));
      out.push_back(static_cast<std::uint8_t>(info.bit_depth_luma_minus8 | 0xF8));
      out.push_back(static_cast<std::uint8_t>(info.bit_depth_chroma_minus8 | 0xF8));
      out.push_back(0);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace quonvel::recorder
