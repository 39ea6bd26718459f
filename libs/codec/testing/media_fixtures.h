#pragma once
// Test streams made on the spot with the ffmpeg program, and the splitting of those streams into
// the access units a peer would send one by one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quonvel::codec::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh private folder under the system's temporary folder.
std::filesystem::path make_scratch_dir();

// Runs ffmpeg with `args` (after "-hide_banner -loglevel error -nostdin -y"), without a shell.
// True when it exited with 0.
bool run_ffmpeg(const std::vector<std::string>& args);

Bytes read_bytes(const std::filesystem::path& path);

// Annex B H.264 split at each access unit delimiter (encode with x264's aud=1).
std::vector<Bytes> split_h264_access_units(const Bytes& stream);

// The NAL units (with their start codes) of the given types, taken from `access_unit`; with
// `exclude`, all the others.
Bytes h264_nal_units(const Bytes& access_unit, std::initializer_list<int> types,
                     bool exclude = false);

// A low-overhead AV1 OBU stream (ffmpeg's "obu" format) split at each temporal delimiter.
std::vector<Bytes> split_av1_temporal_units(const Bytes& stream);

// Splits raw NV12 pictures of the given size out of `bytes`.
std::vector<Bytes> split_frames(const Bytes& bytes, std::size_t frame_size);

}  // namespace quonvel::codec::testing
