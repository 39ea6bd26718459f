#include "platform/clip_formats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quonvel::platform {
namespace {

ClipImage pattern(std::uint32_t w, std::uint32_t h) {
  ClipImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < img.rgba.size(); ++i)
    img.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
  return img;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ClipFormats, PngRoundTripKeepsEveryPixelIncludingAlpha) {
  for (auto [w, h] : {std::pair{1u, 1u}, {2u, 1u}, {37u, 23u}}) {
    const ClipImage img = pattern(w, h);
    auto png = encode_png(img);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_png(bytes(*png)), img) << w << "x" << h;
  }
  EXPECT_FALSE(encode_png(ClipImage{}));
  EXPECT_FALSE(encode_png(ClipImage{2, 2, std::vector<std::uint8_t>(15)}));
}

// The header is checked before pixels are decoded: a PNG announcing a huge side is refused
// without allocating, as is anything that is not a PNG or exceeds the byte limit.
TEST(ClipFormats, PngDecodeRefusesOversizedAndBrokenInput) {
  auto png = encode_png(pattern(4, 3));
  ASSERT_TRUE(png);
  // IHDR width and height sit at bytes 16..23; the CRC is not checked before the size is.
  auto with_size = [&](std::uint32_t w, std::uint32_t h) {
    std::string s = *png;
    for (int i = 0; i < 4; ++i) {
      s[16 + i] = static_cast<char>(w >> (24 - 8 * i));
      s[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    return s;
  };
  EXPECT_FALSE(decode_png(bytes(with_size(8193, 1))));
  EXPECT_FALSE(decode_png(bytes(with_size(1, 8193))));
  EXPECT_FALSE(decode_png(bytes(with_size(0x7fffffff, 0x7fffffff))));
  EXPECT_FALSE(decode_png(bytes(png->substr(0, png->size() / 2))));
  EXPECT_FALSE(decode_png(bytes(std::string("not a png at all"))));
  EXPECT_FALSE(decode_png({}));
  std::string huge(CLIP_PNG_MAX_BYTES + 1, '\0');
  std::memcpy(huge.data(), png->data(), png->size());
  EXPECT_FALSE(decode_png(bytes(huge)));
}

TEST(ClipFormats, FileUrisRoundTripWithSpacesKoreanAndReservedCharacters) {
  const PathList paths = {"/tmp/a b/보고서 최종.txt", "/home/u/100%#?&.png", "/x"};
  const std::string uri = encode_uri_list(paths);
  EXPECT_EQ(uri.substr(0, 22), "file:///tmp/a%20b/%EB%");
  EXPECT_TRUE(uri.ends_with(".png\r\nfile:///x\r\n"));
  EXPECT_EQ(decode_file_uris(uri), paths);
  const std::string gnome = encode_gnome_copied_files(paths);
  EXPECT_EQ(gnome.substr(0, 5), "copy\n");
  EXPECT_EQ(gnome.back(), 'x');
  EXPECT_EQ(decode_file_uris(gnome), paths);
}

TEST(ClipFormats, OnlyLocalFileUrisAreTaken) {
  const std::string text =
      "# a comment\r\n"
      "cut\n"
      "http://example.com/a\r\n"
      "file://otherhost/etc/passwd\r\n"
      "FILE://localhost/ok%201\r\n"
      "file:///bad%zz\r\n"
      "file:///nul%00byte\r\n"
      "file:relative\r\n"
      "\r\n"
      "file:///ok2";
  EXPECT_EQ(decode_file_uris(text), (PathList{"/ok 1", "/ok2"}));
  EXPECT_TRUE(decode_file_uris("").empty());
}

TEST(ClipFormats, Latin1BothWays) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "café");
  EXPECT_EQ(utf8_to_latin1("café 한글"), "caf\xe9 ??");
}

}  // namespace
}  // namespace quonvel::platform
