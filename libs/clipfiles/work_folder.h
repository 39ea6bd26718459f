#pragma once
// The clipboard's work folder in the private cache folder (on disk: a set may hold 2 GiB, and
// it is held twice while it is extracted): archives being received under
// .incoming, one extraction folder per received file set with a completion marker that makes
// it reusable, pruned to the newest 64 at every session start.
//
// An extraction folder is named after a key that mixes the offer's hash with a value of the
// session, so a set extracted in one session is never put on the clipboard in another.
// Everything here runs on the clipboard thread.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/clipboard_backend.h"

namespace quonvel::clipfiles {

inline constexpr std::size_t CLIP_TEMP_KEEP = 64;
inline constexpr std::string_view kCompleteMarkerName = ".quonvel_complete";

std::filesystem::path clip_temp_dir();
std::filesystem::path clip_incoming_dir();
// The archive of the incoming bundle of generation `gen`.
std::filesystem::path clip_incoming_archive(std::uint32_t gen);
std::filesystem::path clip_temp_subdir(std::uint64_t key);
std::filesystem::path clip_complete_marker_path(const std::filesystem::path& folder);

// The key of a received set: its offer hash (or the transfer's generation when the hash is 0)
// mixed with the session's value.
std::uint64_t clip_extract_key(std::uint64_t hash, std::uint32_t gen, std::uint64_t session_value);

// The top-level items of a finished extraction (marker present), in listing order.
std::optional<platform::PathList> list_completed_clip_dir(std::uint64_t key);

// Keeps the newest CLIP_TEMP_KEEP folders (by marker time, else folder time); errors ignored.
void prune_clip_temp_dir();

// SipHash-1-3 with a zero key over the count and every path's UTF-8 bytes each ended by 0xFF.
std::uint64_t file_list_fingerprint(const platform::PathList& paths);

// SipHash-1-3 with a zero key.
std::uint64_t siphash13(const std::uint8_t* data, std::size_t len);

}  // namespace quonvel::clipfiles
