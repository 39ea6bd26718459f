#include "platform/clip_formats.h"

#include <png.h>

#include "base/utf8.h"

namespace quonvel::platform {

std::optional<ClipImage> decode_png(std::span<const std::uint8_t> png) {
  // begin_read parses only the header, so the side limits below are enforced before any pixel
  // buffer is allocated.
  if (png.empty() || png.size() > CLIP_PNG_MAX_BYTES) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (image.width == 0 || image.height == 0 || image.width > CLIP_IMAGE_MAX_SIDE ||
      image.height > CLIP_IMAGE_MAX_SIDE) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  ClipImage out;
  out.width = image.width;
  out.height = image.height;
  // At most 8192 * 8192 * 4 bytes, 256 MiB, formed in 64 bits; RGBA format and stride 0 mean rows
  // packed at width * 4.
  out.rgba.resize(static_cast<std::uint64_t>(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> encode_png(const ClipImage& image) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(image.width) * image.height * 4;
  // A 2 x 3 image needs exactly 24 bytes; the width bound keeps a row's byte count, width * 4,
  // within a signed 32-bit value.
  if (bytes == 0 || bytes != image.rgba.size() || image.width > 0x7fffffffu / 4) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // The call without a buffer only reports the encoded size; the second writes, and the resize
  // keeps the size it reports.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

namespace {

bool keep_unescaped(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.native()) {
    if (keep_unescaped(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::filesystem::path> decode_file_uri(std::string_view line) {
  constexpr std::string_view kScheme = "file://";
  if (line.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kScheme[i]) return std::nullopt;
  }
  line.remove_prefix(kScheme.size());
  const std::size_t slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = line.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  line.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      path += line[i];
      continue;
    }
    const int hi = i + 1 < line.size() ? hex_value(line[i + 1]) : -1;
    const int lo = i + 2 < line.size() ? hex_value(line[i + 2]) : -1;
    // A cut-off or non-hex escape rejects the whole line.
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // A decoded %00 would put a NUL into the path, so such a line is refused.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::string encode_uri_list(const PathList& paths) {
  std::string out;
  for (const auto& p : paths) out += file_uri(p) + "\r\n";
  return out;
}

std::string encode_gnome_copied_files(const PathList& paths) {
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + file_uri(p);
  return out;
}

PathList decode_file_uris(std::string_view text) {
  PathList paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Dropping one trailing CR after splitting on LF reads both CRLF and LF lists; the "copy" line
    // fails the scheme check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = decode_file_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  // The reserve is only a lower bound: bytes from 0x80 up take two UTF-8 bytes.
  for (unsigned char c : latin1) base::append_utf8(out, c);
  return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // The loop relies on base::decode_utf8 moving pos past each character; code points up to 0xFF
    // fit one byte.
    const char32_t cp = base::decode_utf8(utf8, pos);
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return out;
}

}  // namespace quonvel::platform
