#pragma once
// The byte forms in which clipboard content crosses the X selection: PNG for images, URI lists
// for files, Latin-1 for the old STRING target. Pure functions, used by the X11 clipboard and
// its tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clipboard_backend.h"

namespace quonvel::platform {

// Bounds on what another program may hand us as an image.
inline constexpr std::size_t CLIP_PNG_MAX_BYTES = 64u << 20;
inline constexpr std::uint32_t CLIP_IMAGE_MAX_SIDE = 8192;

// Decodes a PNG to RGBA. Absent for anything that is not a PNG, is larger than
// CLIP_PNG_MAX_BYTES, or whose header announces a side of 0 or above CLIP_IMAGE_MAX_SIDE (checked
// before any pixel is decoded).
std::optional<ClipImage> decode_png(std::span<const std::uint8_t> png);

// Encodes an RGBA image (width * height * 4 bytes) as PNG, favouring speed over size. Absent for
// an empty or inconsistent image.
std::optional<std::string> encode_png(const ClipImage& image);

// "file://" URIs, one per path, percent-encoded: text/uri-list ends every line with CRLF;
// x-special/gnome-copied-files starts with the line "copy" and separates lines with LF.
std::string encode_uri_list(const PathList& paths);
std::string encode_gnome_copied_files(const PathList& paths);

// The local files of either form, in order: file:// URIs only (host empty or "localhost"),
// percent-decoded; comment lines, the leading "copy"/"cut" line and anything else are skipped.
PathList decode_file_uris(std::string_view text);

// STRING is Latin-1: every byte is one character.
std::string latin1_to_utf8(std::string_view latin1);
// Characters outside Latin-1 become '?'.
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace quonvel::platform
