// The prepared loop: each picture, decoded as a viewer decodes it, shows its own number where a
// test reads it; key pictures stand where a key-frame request jumps to; the option's forms.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "testnet/prepared_video.h"

namespace quonvel::testnet {
namespace {

// The number drawn in a decoded picture, -1 when a bit and its inverted copy agree.
int number_in(const AVFrame& f) {
  int number = 0;
  for (int bit = 0; bit < kCounterBits; ++bit) {
    bool set[2];
    for (bool inverted : {false, true}) {
      const CounterCell c = counter_cell(bit, inverted);
      const int x = static_cast<int>((c.x0 + c.x1) / 2 * f.width);
      const int y = static_cast<int>((c.y0 + c.y1) / 2 * f.height);
      set[inverted] = f.data[0][y * f.linesize[0] + x] > 128;
    }
    if (set[0] == set[1]) return -1;
    if (set[0]) number |= 1 << bit;
  }
  return number;
}

TEST(PreparedVideo, EachPictureShowsItsNumberAndKeyPicturesStartEachRun) {
  PreparedVideoSpec spec;
  spec.width = 320;
  spec.height = 180;
  spec.count = 70;
  spec.key_every = 30;
  spec.bitrate = 500'000;
  auto loop = prepare_video(spec, 7);
  ASSERT_TRUE(loop) << loop.error();
  ASSERT_EQ(loop->pictures.size(), 70u);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int> numbers;
  for (std::size_t i = 0; i < loop->pictures.size(); ++i) {
    const EncodedPicture& p = loop->pictures[i];
    EXPECT_EQ(p.key, i % 30 == 0) << i;
    std::vector<std::uint8_t> data(p.data);
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = data.data();
    packet->size = static_cast<int>(p.data.size());
    ASSERT_EQ(avcodec_send_packet(ctx, packet), 0) << i;
    while (avcodec_receive_frame(ctx, frame) == 0) numbers.push_back(number_in(*frame));
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) == 0) numbers.push_back(number_in(*frame));
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  ASSERT_EQ(numbers.size(), 70u);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i);

  // A key-frame request jumps ahead to the next key picture, round the loop's end to its start.
  EXPECT_EQ(loop->key_at_or_after(0), 0);
  EXPECT_EQ(loop->key_at_or_after(1), 30);
  EXPECT_EQ(loop->key_at_or_after(30), 30);
  EXPECT_EQ(loop->key_at_or_after(61), 0);
}

TEST(PreparedVideo, OptionForms) {
  struct Case {
    const char* text;
    int width, height, count;  // 0: refused
  };
  const Case cases[] = {
      {"3840x2160", 3840, 2160, 240},
      {"1280x720:60", 1280, 720, 60},
      {"1280x720:1024", 1280, 720, 1024},
      {"1280x720:1025", 0, 0, 0},
      {"1281x720", 0, 0, 0},
      {"1280x720:", 0, 0, 0},
      {"1280x", 0, 0, 0},
      {"8x8", 0, 0, 0},
      {"5000x720", 0, 0, 0},
      {"1280x720:0", 0, 0, 0},
      {"1280x720x", 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto spec = parse_prepared_video(c.text);
    if (c.width == 0) {
      EXPECT_FALSE(spec) << c.text;
      continue;
    }
    ASSERT_TRUE(spec) << c.text << ": " << spec.error();
    EXPECT_EQ(spec->width, c.width) << c.text;
    EXPECT_EQ(spec->height, c.height) << c.text;
    EXPECT_EQ(spec->count, c.count) << c.text;
  }
}

}  // namespace
}  // namespace quonvel::testnet
