/*
 * Checks the H.264 helpers against hand-typed, hand-encoded, random and encoder-made input.
 * BitWriter emits SPS syntax elements and escapes them as an encoder would, and build_sps turns a
 * SpsFields value into a whole SPS unit. The tests feed these units and literal byte lists to
 * scan_access_unit, keep_nal_unit, parse_sps and build_avcc_record. A byte-by-byte reference
 * scanner cross-checks the real one on random buffers, and one test compares parsed sizes with
 * ffprobe, skipping when the tools are absent.
 */
#include "recorder/h264.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

using testing::TempDir;

// Writes H.264 syntax elements and inserts emulation prevention bytes like an encoder.
class BitWriter {
 public:
  // Writes the low `bits` bits of v, highest first; with bits 0 it writes nothing, which ue relies
  // on for the empty prefix of value 0.
  void u(unsigned bits, std::uint64_t v) {
    for (unsigned i = bits; i-- > 0;) bit((v >> i) & 1U);
  }
  void ue(std::uint64_t v) {
    // Exp-Golomb: len zero bits, then x = v + 1 in len + 1 bits; v = 3 gives x = 4 (binary 100),
    // len = 2, written as 00100.
    const std::uint64_t x = v + 1;
    unsigned len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, x);
  }
  void se(std::int64_t v) {
    // Positive v maps to 2v − 1, zero or negative v to −2v: se(5) writes ue(9), se(-2) writes
    // ue(4).
    ue(v > 0 ? 2 * static_cast<std::uint64_t>(v) - 1 : 2 * static_cast<std::uint64_t>(-v));
  }
  // rbsp_trailing_bits, then the NAL unit with header byte and emulation prevention.
  Bytes nal(std::uint8_t header) {
    // The stop bit makes the last RBSP byte nonzero, so the escaping loop never ends on a pending
    // zero run.
    bit(1);
    while (bits_ % 8 != 0) bit(0);
    Bytes out{header};
    unsigned zeros = 0;
    for (std::uint8_t b : rbsp_) {
      // After two zero bytes, any byte 0..3 gets a 0x03 in front and the run count restarts; 00 00
      // 01 becomes 00 00 03 01.
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(unsigned b) {
    if (bits_ % 8 == 0) rbsp_.push_back(0);
    rbsp_.back() |= static_cast<std::uint8_t>(b << (7 - bits_ % 8));
    ++bits_;
  }
  Bytes rbsp_;
  std::size_t bits_ = 0;
};

// Defaults give 120 × 68 macroblocks, 1920 × 1088, cropped by 4 × 2 lines at the bottom to 1920 ×
// 1080 in 4:2:0.
struct SpsFields {
  std::uint8_t profile = 100;
  std::uint8_t constraints = 0;
  std::uint8_t level = 40;
  std::uint32_t chroma = 1;
  std::uint32_t luma_depth = 0;
  std::uint32_t chroma_depth = 0;
  bool scaling_lists = false;
  std::uint32_t poc_type = 0;
  std::vector<std::int64_t> poc_cycle;
  std::int64_t top_to_bottom = 0;
  std::uint32_t width_mbs_minus1 = 119;
  std::uint32_t height_units_minus1 = 67;
  bool frame_mbs_only = true;
  bool crop = true;
  std::uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 4;
  bool vui = false;
};

// Fields no test varies are fixed: sps id 0, log2_max_frame_num_minus4 0,
// log2_max_pic_order_cnt_lsb_minus4 2, one reference frame, no gaps, direct_8x8_inference 1.
Bytes build_sps(const SpsFields& f) {
  BitWriter w;
  w.u(8, f.profile);
  w.u(8, f.constraints);
  w.u(8, f.level);
  w.ue(0);
  // Only these four profile values get chroma, bit-depth, bypass and scaling fields from this
  // writer.
  if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
    w.ue(f.chroma);
    if (f.chroma == 3) w.u(1, 0);
    w.ue(f.luma_depth);
    w.ue(f.chroma_depth);
    w.u(1, 0);
    w.u(1, f.scaling_lists ? 1 : 0);
    if (f.scaling_lists) {
      // Eight list flags as for a non-4:4:4 stream; list 0 is a 16-entry 4×4 list, list 6 a
      // 64-entry 8×8 list, and only those two are sent.
      for (int i = 0; i < 8; ++i) {
        const bool present = i == 0 || i == 6;
        w.u(1, present ? 1 : 0);
        if (i == 0) {
          // Three deltas, then next becomes 0: the remaining entries repeat and read nothing.
          w.se(5);
          // The scale moves 8 → 13 → 11 → 0, so the third delta ends list 0.
          w.se(-2);
          w.se(-11);
        } else if (i == 6) {
          // Alternating +3 and −1 raises the scale by 2 per pair and never reaches 0, so all 64
          // deltas must be read.
          for (int k = 0; k < 64; ++k) w.se(k % 2 == 0 ? 3 : -1);
        }
      }
    }
  }
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(f.poc_type);
  if (f.poc_type == 0) {
    w.ue(2);
  } else if (f.poc_type == 1) {
    // delta_pic_order_always_zero_flag 0, offset_for_non_ref_pic −1, then the top-to-bottom offset
    // and the cycle; POC type 2 writes nothing here.
    w.u(1, 0);
    w.se(-1);
    w.se(f.top_to_bottom);
    w.ue(f.poc_cycle.size());
    for (std::int64_t v : f.poc_cycle) w.se(v);
  }
  w.ue(1);
  w.u(1, 0);
  w.ue(f.width_mbs_minus1);
  w.ue(f.height_units_minus1);
  w.u(1, f.frame_mbs_only ? 1 : 0);
  // With frame_mbs_only 0, mb_adaptive_frame_field_flag is written as 0 and each height unit spans
  // two macroblock rows.
  if (!f.frame_mbs_only) w.u(1, 0);
  w.u(1, 1);
  w.u(1, f.crop ? 1 : 0);
  if (f.crop) {
    w.ue(f.crop_left);
    w.ue(f.crop_right);
    w.ue(f.crop_top);
    w.ue(f.crop_bottom);
  }
  w.u(1, f.vui ? 1 : 0);
  if (f.vui) {
    w.u(1, 1);    // aspect_ratio_info_present_flag
    w.u(8, 255);  // Extended_SAR, whose 32 bits are cut off below
  }
  // Header 0x67: nal_ref_idc 3, type 7.
  return w.nal(0x67);
}

Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int v : list) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<int> types_of(const AccessUnitScan& scan) {
  std::vector<int> types;
  for (ByteView u : scan.nal_units) types.push_back(nal_unit_type(u));
  return types;
}

TEST(ScanAccessUnit, SplitsAtStartCodesAndDropsZerosBeforeTheNext) {
  // The SPS keeps its inner 00 because only zeros right before a start code go; the PPS loses the
  // lead zero of the four-byte start code after it.
  const Bytes au = bytes({0,    0,    0,    1, 0x67, 0x64, 0x00, 0x28, 0,    0,    1,   0x68,
                          0xEE, 0x3C, 0x80, 0, 0,    0,    1,    0x65, 0x88, 0x84, 0x00});
  const AccessUnitScan scan = scan_access_unit(au);
  EXPECT_EQ(types_of(scan), (std::vector<int>{7, 8, 5}));
  ASSERT_TRUE(scan.sps && scan.pps);
  EXPECT_EQ(Bytes(scan.sps->begin(), scan.sps->end()), bytes({0x67, 0x64, 0x00, 0x28}));
  EXPECT_EQ(Bytes(scan.pps->begin(), scan.pps->end()), bytes({0x68, 0xEE, 0x3C, 0x80}));
  // The last unit runs to the end of the buffer, trailing zero included.
  EXPECT_EQ(Bytes(scan.nal_units[2].begin(), scan.nal_units[2].end()),
            bytes({0x65, 0x88, 0x84, 0x00}));
  EXPECT_TRUE(scan.has_idr);
}

TEST(ScanAccessUnit, EdgeCases) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<int> types;
    bool has_idr;
  };
  // A start code with nothing after it, or a unit emptied by dropping its trailing zero, yields no
  // unit; 0x25 is type 5, the only IDR here.
  const Case cases[] = {
      {"no start code", bytes({0x65, 0x88, 0x84, 0x00, 0x01}), {}, false},
      {"empty", {}, {}, false},
      {"start code at the very end", bytes({0x41, 0, 0, 1}), {}, false},
      {"garbage before the first start code", bytes({0x65, 0x65, 0, 0, 1, 0x41, 0x9A}), {1}, false},
      {"empty units between start codes",
       bytes({0, 0, 1, 0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41}),
       {9, 1},
       false},
      {"several SPS: the last one counts",
       bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x67, 2, 0, 0, 1, 0x25, 7}),
       {7, 7, 5},
       true},
  };
  for (const Case& c : cases) {
    const AccessUnitScan scan = scan_access_unit(c.input);
    EXPECT_EQ(types_of(scan), c.types) << c.name;
    EXPECT_EQ(scan.has_idr, c.has_idr) << c.name;
  }
  const Bytes two_sps = bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x67, 2});
  EXPECT_EQ((*scan_access_unit(two_sps).sps)[1], 2);
}

// The scanner skips ahead where no start code can begin; a plain byte-by-byte reading of the
// rules must find the very same units in buffers dense with 00 and 01 bytes.
TEST(ScanAccessUnit, MatchesAPlainReadingOfTheRules) {
  auto plain_scan = [](const Bytes& b) {
    std::vector<Bytes> units;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= b.size(); ++i) {
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
        starts.push_back(i + 3);
        i += 2;
      }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // A unit ends where the next start code begins; trailing zeros go only when a successor
      // exists, and empty units are skipped.
      std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
      if (k + 1 < starts.size()) {
        while (end > starts[k] && b[end - 1] == 0) --end;
      }
      if (end > starts[k]) units.emplace_back(b.begin() + starts[k], b.begin() + end);
    }
    return units;
  };
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    Bytes buf(rng() % 48);
    for (auto& byte : buf) {
      // Half the bytes are 0 and a sixth are 1, so start codes and zero runs are frequent in these
      // 0..47-byte buffers.
      const unsigned r = rng() % 6;
      byte = r < 3 ? 0 : r == 3 ? 1 : static_cast<std::uint8_t>(rng());
    }
    std::vector<Bytes> got;
    for (ByteView u : scan_access_unit(buf).nal_units) got.emplace_back(u.begin(), u.end());
    ASSERT_EQ(got, plain_scan(buf)) << "round " << round;
  }
}

TEST(KeepNalUnit, DropsOnlyDelimitersAndFiller) {
  for (int type = 0; type < 32; ++type) {
    // 0x60 keeps the forbidden bit clear so only the type varies; the empty unit reads as type 0
    // and is kept.
    const Bytes nal{static_cast<std::uint8_t>(0x60 | type), 0x10};
    EXPECT_EQ(keep_nal_unit(nal), type != 9 && type != 12) << type;
  }
  EXPECT_TRUE(keep_nal_unit({}));
}

// The SPS of real encoder output, checked against ffprobe's reading of the same stream.
TEST(ParseSps, AgreesWithFfprobeOnEncoderStreams) {
  if (!testing::tool_needed("ffmpeg") || !testing::tool_needed("ffprobe")) {
    GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  }
  struct Case {
    const char* name;
    const char* size;
    std::vector<std::string> extra;
    std::uint8_t profile;
    std::uint32_t chroma;
    std::uint32_t depth;
  };
  const Case cases[] = {
      {"1080p with crop", "1920x1080", {}, 100, 1, 0},
      {"interlaced", "1920x1080", {"-x264-params", "interlaced=1"}, 100, 1, 0},
      {"odd size, 4:2:2", "642x362", {"-pix_fmt", "yuv422p"}, 122, 2, 0},
      {"4:4:4", "646x358", {"-pix_fmt", "yuv444p"}, 244, 3, 0},
      {"High 10", "1280x720", {"-pix_fmt", "yuv420p10le"}, 110, 1, 2},
      {"Baseline", "640x360", {"-profile:v", "baseline"}, 66, 1, 0},
      {"monochrome, odd size", "642x362", {"-pix_fmt", "gray"}, 100, 0, 0},
      {"scaling matrices", "1280x720", {"-x264-params", "cqm=jvt"}, 100, 1, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto file = dir.path() / "in.h264";
    auto stream = testing::make_h264_stream(file, c.size, 2, c.extra);
    ASSERT_TRUE(stream) << c.name;
    const AccessUnitScan scan = scan_access_unit(*stream);
    ASSERT_TRUE(scan.sps && scan.pps) << c.name;
    const auto info = parse_sps(*scan.sps);
    ASSERT_TRUE(info) << c.name;

    const auto probe =
        testing::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0:s=x", file.string()});
    ASSERT_EQ(probe.exit_code, 0) << c.name;
    std::istringstream probed(probe.out);
    std::uint32_t width = 0, height = 0;
    char x = 0;
    probed >> width >> x >> height;
    EXPECT_EQ(info->width, width) << c.name;
    EXPECT_EQ(info->height, height) << c.name;
    EXPECT_EQ(info->profile_idc, c.profile) << c.name;
    EXPECT_EQ(info->chroma_format_idc, c.chroma) << c.name;
    EXPECT_EQ(info->bit_depth_luma_minus8, c.depth) << c.name;
    EXPECT_EQ(info->bit_depth_chroma_minus8, c.depth) << c.name;
    // Bytes 2 and 3 of the unit, after the header and profile bytes, are compared raw as
    // constraint flags and level.
    EXPECT_EQ(info->constraint_flags, (*scan.sps)[2]) << c.name;
    EXPECT_EQ(info->level_idc, (*scan.sps)[3]) << c.name;

    const auto avcc = build_avcc_record(*scan.sps, *scan.pps, *info);
    ASSERT_TRUE(avcc) << c.name;
    const std::size_t base = 11 + scan.sps->size() + scan.pps->size();
    // Per these expectations, profiles 100, 110 and 122 add four extension bytes to the 11 fixed
    // ones, while 244 and 66 add none.
    const bool extension = c.profile == 100 || c.profile == 110 || c.profile == 122;
    ASSERT_EQ(avcc->size(), base + (extension ? 4 : 0)) << c.name;
    if (extension) {
      // 0xFC | chroma_format_idc, 0xF8 | each bit depth minus 8, then a zero extension count;
      // 4:2:2 at 8 bits gives FE F8 F8 00.
      EXPECT_EQ(Bytes(avcc->begin() + base, avcc->end()),
                bytes({static_cast<int>(0xFC | c.chroma), static_cast<int>(0xF8 | c.depth),
                       static_cast<int>(0xF8 | c.depth), 0}))
          << c.name;
    }
  }
}

TEST(ParseSps, HandBuiltPictureOrderAndScalingSyntax) {
  struct Case {
    const char* name;
    SpsFields fields;
    std::uint32_t width, height;
  };
  SpsFields poc1;
  poc1.profile = 66;
  poc1.poc_type = 1;
  poc1.poc_cycle = {1, -2, 3, 0, 255};
  poc1.width_mbs_minus1 = 79;
  poc1.height_units_minus1 = 44;
  poc1.crop = false;
  SpsFields poc1_emulation = poc1;
  poc1_emulation.top_to_bottom = std::int64_t{1} << 29;  // 30 leading zero bits in a row
  SpsFields scaling;
  scaling.scaling_lists = true;
  SpsFields poc2 = scaling;
  poc2.poc_type = 2;
  SpsFields interlaced;
  interlaced.frame_mbs_only = false;
  interlaced.height_units_minus1 = 33;
  interlaced.crop_bottom = 2;  // units of 4 lines
  SpsFields ends_in_vui;
  ends_in_vui.vui = true;
  SpsFields crop_444;
  crop_444.profile = 244;
  crop_444.chroma = 3;
  crop_444.crop_right = 3;
  crop_444.crop_bottom = 8;
  // Sizes: 80 × 16 by 45 × 16 uncropped; interlaced 34 × 2 × 16 = 1088 lines minus 2 × 4; 4:4:4
  // crops 3 columns and 8 lines as single samples.
  const Case cases[] = {
      {"POC type 1", poc1, 1280, 720},
      {"POC type 1 with an emulation prevention byte", poc1_emulation, 1280, 720},
      {"scaling lists, one ending early", scaling, 1920, 1080},
      {"POC type 2", poc2, 1920, 1080},
      {"interlaced crop in 4-line units", interlaced, 1920, 1080},
      {"stream ends inside the VUI", ends_in_vui, 1920, 1080},
      {"4:4:4 crops in single samples", crop_444, 1917, 1080},
  };
  for (const Case& c : cases) {
    Bytes nal = build_sps(c.fields);
    // The width and height fields come before the VUI, so a unit cut inside the SAR fields must
    // still parse.
    if (c.fields.vui) nal.resize(nal.size() - 1);  // cut inside the SAR fields
    const auto info = parse_sps(nal);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
  }
  // se(2^29) is coded as ue(2^30 − 1) with 30 leading zeros, giving zero bytes in a row; this scan
  // confirms an escape was inserted.
  const Bytes with_epb = build_sps(poc1_emulation);
  bool found = false;
  for (std::size_t i = 0; i + 2 < with_epb.size(); ++i) {
    found |= with_epb[i] == 0 && with_epb[i + 1] == 0 && with_epb[i + 2] == 3;
  }
  EXPECT_TRUE(found) << "the fixture must carry an emulation prevention byte";
}

TEST(ParseSps, RejectsMalformedUnits) {
  struct Case {
    const char* name;
    Bytes nal;
  };
  SpsFields chroma4;
  chroma4.chroma = 4;
  SpsFields cycle256;
  cycle256.poc_type = 1;
  cycle256.poc_cycle.assign(256, 0);
  SpsFields crop_too_big;
  crop_too_big.crop_bottom = 545;  // 545 × 2 lines > 1088
  SpsFields too_wide;
  too_wide.width_mbs_minus1 = 1024;  // 16400 samples
  too_wide.crop = false;
  SpsFields huge_mbs;
  huge_mbs.width_mbs_minus1 = 0xFFFFFFF0u;  // would wrap in 32-bit arithmetic
  huge_mbs.crop = false;
  Bytes pps_type = build_sps({});
  pps_type[0] = 0x68;
  Bytes truncated = build_sps({});
  truncated.resize(8);
  // Without the 03 bytes the RBSP reads seven 00 bytes then 80, so the code after the level byte
  // starts with 56 zero bits.
  Bytes endless_zeros = {0x67, 0x64, 0x00, 0x28, 0x00, 0x00, 0x03, 0x00,
                         0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80};
  const Case cases[] = {
      {"not an SPS", pps_type},
      {"three bytes", bytes({0x67, 0x64, 0x00})},
      {"chroma_format_idc 4", build_sps(chroma4)},
      {"256 cycle entries", build_sps(cycle256)},
      {"crop larger than the frame", build_sps(crop_too_big)},
      {"wider than 16384", build_sps(too_wide)},
      {"macroblock count near 2^32", build_sps(huge_mbs)},
      {"ends before the cropping fields", truncated},
      {"32 zero bits in an Exp-Golomb code", endless_zeros},
  };
  for (const Case& c : cases) EXPECT_FALSE(parse_sps(c.nal)) << c.name;
}

TEST(BuildAvccRecord, LayoutAndLimits) {
  SpsFields high444;
  high444.profile = 244;
  high444.chroma = 3;
  for (const SpsFields& fields : {SpsFields{}, high444}) {
    const Bytes sps = build_sps(fields);
    const Bytes pps = bytes({0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0});
    const auto info = parse_sps(sps);
    ASSERT_TRUE(info);
    const auto avcc = build_avcc_record(sps, pps, *info);
    ASSERT_TRUE(avcc);
    const Bytes& a = *avcc;
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], fields.profile);
    // 0xFF carries lengthSizeMinusOne 3 for 4-byte lengths and 0xE1 an SPS count of 1, both under
    // reserved one bits.
    EXPECT_EQ(a[4], 0xFF);
    EXPECT_EQ(a[5], 0xE1);
    EXPECT_EQ((a[6] << 8) | a[7], static_cast<int>(sps.size()));
    EXPECT_TRUE(std::equal(sps.begin(), sps.end(), a.begin() + 8));
    EXPECT_EQ(a[8 + sps.size()], 1);
    // Only the profile 100 fixture gets the four extension bytes; the 244 one does not.
    EXPECT_EQ(a.size(), 11 + sps.size() + pps.size() + (fields.profile == 100 ? 4 : 0));
  }
  // Parameter sets beyond the 16-bit length fields are refused rather than truncated.
  Bytes long_pps(0x10000, 0x11);
  long_pps[0] = 0x68;
  const Bytes sps = build_sps({});
  EXPECT_FALSE(build_avcc_record(sps, long_pps, *parse_sps(sps)));
}

}  // namespace
}  // namespace quonvel::recorder
