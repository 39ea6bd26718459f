#pragma once
// Header-level parsing of the H.264 stream the remote side sends: splitting an Annex B access
// unit into NAL units, reading the few SPS fields a part file needs, and building the avcC
// record for the MP4 sample entry. Nothing here decodes pictures. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quonvel::recorder {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kNalTypeIdr = 5;
inline constexpr std::uint8_t kNalTypeSps = 7;
inline constexpr std::uint8_t kNalTypePps = 8;
inline constexpr std::uint8_t kNalTypeAud = 9;
inline constexpr std::uint8_t kNalTypeFiller = 12;

// The low five bits of the first byte; 0 for an empty unit.
std::uint8_t nal_unit_type(ByteView nal);

// One scanned access unit. The views point into the scanned buffer, which must outlive it.
struct AccessUnitScan {
  std::vector<ByteView> nal_units;
  std::optional<ByteView> sps;  // the last type-7 unit
  std::optional<ByteView> pps;  // the last type-8 unit
  bool has_idr = false;
};

// Splits at every 00 00 01. Bytes before the first start code are ignored; every unit but the
// last loses its trailing zero bytes (the lead byte of a four-byte start code,
// trailing_zero_8bits).
AccessUnitScan scan_access_unit(ByteView bytes);

// False for access unit delimiters and filler data, which a stored sample leaves out.
bool keep_nal_unit(ByteView nal);

// What a part file needs from a sequence parameter set.
struct SpsInfo {
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::uint32_t width = 0;   // luma samples after cropping, 1..16384
  std::uint32_t height = 0;  // luma lines after cropping, 1..16384
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;
  std::uint8_t level_idc = 0;

  bool operator==(const SpsInfo&) const = default;
};

// Reads RBSP bits most significant first; every read past the end fails.
class BitReader {
 public:
  explicit BitReader(Bytes rbsp) : rbsp_(std::move(rbsp)) {}
  std::optional<std::uint32_t> u(unsigned bits);
  std::optional<std::uint32_t> ue();
  std::optional<std::int64_t> se();

 private:
  Bytes rbsp_;
  std::size_t bit_pos_ = 0;
};

// The payload after the NAL header byte with emulation prevention bytes removed.
Bytes nal_payload_to_rbsp(ByteView nal);

// None for anything but a well-formed SPS whose cropped size is within 1..16384 each way.
std::optional<SpsInfo> parse_sps(ByteView nal);

// AVCDecoderConfigurationRecord with one SPS and one PPS, 4-byte sample lengths. None when a
// parameter set is too long for the record's 16-bit length fields (a peer could send one).
std::optional<Bytes> build_avcc_record(ByteView sps, ByteView pps, const SpsInfo& info);

}  // namespace quonvel::recorder
