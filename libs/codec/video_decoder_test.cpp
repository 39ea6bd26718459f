#include "codec/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "codec/av_settings.h"
#include "codec/nv12.h"
#include "codec/testing/media_fixtures.h"

namespace quonvel::codec {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

// An encoded clip and what ffmpeg itself decodes it to.
struct Clip {
  std::vector<Bytes> units;
  std::vector<Bytes> reference;  // NV12, one per picture
};

// Encodes a test pattern with ffmpeg and splits it into access units; the reference is ffmpeg's
// own NV12 decoding of the same file.
Clip make_clip(const std::string& encoder, int width, int height, int frames,
               const std::vector<std::string>& encoder_args, bool with_reference = true) {
  const fs::path dir = testing::make_scratch_dir();
  const bool h264 = encoder == "libx264";
  const fs::path stream = dir / (h264 ? "clip.h264" : "clip.obu");
  std::vector<std::string> args = {
      "-f",        "lavfi",
      "-i",        fmt::format("testsrc2=size={}x{}:rate=25", width, height),
      "-frames:v", std::to_string(frames),
      "-pix_fmt",  "yuv420p",
      "-c:v",      encoder};
  args.insert(args.end(), encoder_args.begin(), encoder_args.end());
  args.insert(args.end(), {"-f", h264 ? "h264" : "obu", stream.string()});
  EXPECT_TRUE(testing::run_ffmpeg(args)) << "encoding with " << encoder;
  Clip clip;
  const Bytes bytes = testing::read_bytes(stream);
  clip.units =
      h264 ? testing::split_h264_access_units(bytes) : testing::split_av1_temporal_units(bytes);
  if (with_reference) {
    const fs::path raw = dir / "clip.nv12";
    EXPECT_TRUE(testing::run_ffmpeg(
        {"-i", stream.string(), "-pix_fmt", "nv12", "-f", "rawvideo", raw.string()}));
    clip.reference =
        testing::split_frames(testing::read_bytes(raw), std::size_t(width) * height * 3 / 2);
  }
  fs::remove_all(dir);
  return clip;
}

// No B-frames, a key frame every 5 pictures, delimiters so the stream splits into access units.
const std::vector<std::string> kX264Args = {
    "-preset", "ultrafast", "-bf", "0", "-x264-params", "aud=1:keyint=5:min-keyint=5:scenecut=0"};

std::unique_ptr<VideoDecoder> new_decoder(VideoCodec codec, std::uint32_t w = 320,
                                          std::uint32_t h = 240) {
  auto decoder = create_video_decoder(w, h, 25, codec);
  EXPECT_TRUE(decoder.has_value()) << (decoder ? "" : decoder.error().text);
  return decoder ? std::move(*decoder) : nullptr;
}

// Feeds one access unit and pulls once: the low-delay contract is that its picture is there.
std::optional<DecodedFrame> feed_and_pull(VideoDecoder& decoder, const Bytes& unit) {
  auto fed = decoder.feed(unit);
  EXPECT_TRUE(fed.has_value()) << (fed ? "" : fed.error().text);
  if (fed) EXPECT_EQ(*fed, FeedStatus::Accepted);
  auto pulled = decoder.pull();
  EXPECT_TRUE(pulled.has_value()) << (pulled ? "" : pulled.error().text);
  return pulled ? std::move(*pulled) : std::nullopt;
}

TEST(VideoDecoderTest, H264PicturesMatchFfmpegByteForByteOnTheNextPull) {
  const Clip clip = make_clip("libx264", 320, 240, 12, kX264Args);
  ASSERT_EQ(clip.units.size(), 12u);
  ASSERT_EQ(clip.reference.size(), 12u);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  for (std::size_t i = 0; i < clip.units.size(); ++i) {
    auto frame = feed_and_pull(*decoder, clip.units[i]);
    ASSERT_TRUE(frame.has_value()) << "no picture for access unit " << i;
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_TRUE(packed_nv12(*frame) == clip.reference[i]) << "picture " << i << " differs";
  }
}

TEST(VideoDecoderTest, HeldPicturesKeepTheirPixelsWhileDecodingGoesOnAndAfterTheDecoder) {
  const Clip clip = make_clip("libx264", 320, 240, 12, kX264Args);
  ASSERT_EQ(clip.units.size(), 12u);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  // Software H.264 pictures stay in the decoder's frames. Two are held at a time, as the view
  // state and the renderer do; the decoder must not write a new picture over a held one, and
  // each one dropped gives its memory back for a later picture.
  std::vector<std::shared_ptr<const DecodedFrame>> held;
  std::vector<const std::uint8_t*> seen;
  for (std::size_t i = 0; i < clip.units.size(); ++i) {
    auto frame = feed_and_pull(*decoder, clip.units[i]);
    ASSERT_TRUE(frame.has_value()) << "no picture for access unit " << i;
    ASSERT_TRUE(frame->planes.has_value()) << "picture " << i << " was packed";
    EXPECT_TRUE(frame->bytes.empty());
    const std::uint8_t* luma = frame->planes->data[0];
    if (std::find(seen.begin(), seen.end(), luma) == seen.end()) seen.push_back(luma);
    held.push_back(share_picture(std::move(*frame), decoder->picture_buffers()));
    if (held.size() > 2) held.erase(held.begin());
    for (std::size_t k = 0; k < held.size(); ++k) {
      const std::size_t picture = i + 1 - held.size() + k;
      EXPECT_TRUE(packed_nv12(*held[k]) == clip.reference[picture])
          << "picture " << picture << " differs";
    }
  }
  EXPECT_LE(seen.size(), 6u) << "dropped pictures' memory is not coming back";
  // The last pictures outlive the decoder that made them.
  decoder.reset();
  for (std::size_t k = 0; k < held.size(); ++k) {
    EXPECT_TRUE(packed_nv12(*held[k]) == clip.reference[clip.units.size() - held.size() + k]);
  }
}

TEST(VideoDecoderTest, H264At1080pIsCroppedFromTheCodedHeight) {
  // 1080 is not a multiple of 16: the coded picture is 1088 rows with a crop to 1080.
  const Clip clip = make_clip("libx264", 1920, 1080, 3, kX264Args);
  ASSERT_EQ(clip.units.size(), 3u);
  auto decoder = new_decoder(VideoCodec::H264, 1920, 1080);
  ASSERT_TRUE(decoder);
  for (std::size_t i = 0; i < clip.units.size(); ++i) {
    auto frame = feed_and_pull(*decoder, clip.units[i]);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 1920u);
    EXPECT_EQ(frame->height, 1080u);
    EXPECT_EQ(packed_nv12(*frame).size(), 3'110'400u);
    EXPECT_TRUE(packed_nv12(*frame) == clip.reference[i]) << "picture " << i << " differs";
  }
}

TEST(VideoDecoderTest, Av1DecodesToTheStreamSize) {
  ASSERT_GE(count_av1_transforms(), 1);
  const Clip clip = make_clip("libaom-av1", 320, 240, 4,
                              {"-cpu-used", "8", "-lag-in-frames", "0", "-usage", "realtime"});
  ASSERT_EQ(clip.units.size(), 4u);
  auto decoder = new_decoder(VideoCodec::Av1, 640, 480);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->codec(), VideoCodec::Av1);
  for (std::size_t i = 0; i < clip.units.size(); ++i) {
    auto frame = feed_and_pull(*decoder, clip.units[i]);
    ASSERT_TRUE(frame.has_value()) << "no picture for temporal unit " << i;
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_TRUE(packed_nv12(*frame) == clip.reference[i]) << "picture " << i << " differs";
  }
}

TEST(VideoDecoderTest, OddSizedAv1StreamIsRoundedDownToEven) {
  const Clip clip = make_clip("libaom-av1", 99, 51, 1,
                              {"-cpu-used", "8", "-lag-in-frames", "0", "-usage", "realtime"},
                              /*with_reference=*/false);
  ASSERT_EQ(clip.units.size(), 1u);
  auto decoder = new_decoder(VideoCodec::Av1);
  ASSERT_TRUE(decoder);
  auto frame = feed_and_pull(*decoder, clip.units[0]);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 98u);
  EXPECT_EQ(frame->height, 50u);
  EXPECT_EQ(packed_nv12(*frame).size(), 98u * 50 * 3 / 2);
}

TEST(VideoDecoderTest, PictureSizeFollowsTheStreamWhenItChanges) {
  // A monitor switch on the remote side: the stream restarts at another size.
  const Clip small = make_clip("libx264", 320, 240, 2, kX264Args);
  const Clip large = make_clip("libx264", 640, 360, 2, kX264Args);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  for (const Clip* clip : {&small, &large, &small}) {
    for (std::size_t i = 0; i < clip->units.size(); ++i) {
      auto frame = feed_and_pull(*decoder, clip->units[i]);
      ASSERT_TRUE(frame.has_value());
      EXPECT_EQ(std::size_t{frame->width} * frame->height * 3 / 2, clip->reference[i].size());
      EXPECT_TRUE(packed_nv12(*frame) == clip->reference[i]);
    }
  }
}

TEST(VideoDecoderTest, GarbageGivesAnErrorAndTheNextKeyFrameRecovers) {
  const Clip clip = make_clip("libx264", 320, 240, 10, kX264Args);
  ASSERT_EQ(clip.units.size(), 10u);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(feed_and_pull(*decoder, clip.units[i]));

  // A NAL unit with its forbidden bit set, as a corrupted packet would carry.
  const Bytes garbage = {0, 0, 0, 1, 0xff, 0x13, 0x37, 0x00, 0x42, 0x99, 0x10, 0x20};
  auto fed = decoder->feed(garbage);
  bool failed = !fed.has_value();
  if (fed) {
    auto pulled = decoder->pull();
    failed = !pulled.has_value();
  }
  ASSERT_TRUE(failed) << "garbage was decoded without an error";
  const std::string text = fed ? "" : fed.error().text;
  if (!fed) EXPECT_TRUE(text.starts_with("decoder ProcessInput: ")) << text;

  // Units 2..4 are lost; 5 is the next key frame and everything from it is exact again.
  for (std::size_t i = 5; i < clip.units.size(); ++i) {
    auto frame = feed_and_pull(*decoder, clip.units[i]);
    ASSERT_TRUE(frame.has_value()) << "no picture for access unit " << i;
    EXPECT_TRUE(packed_nv12(*frame) == clip.reference[i]) << "picture " << i << " differs";
  }
}

TEST(VideoDecoderTest, EmptyAccessUnitIsAcceptedWithoutStallingTheDecoder) {
  const Clip clip = make_clip("libx264", 320, 240, 3, kX264Args);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(feed_and_pull(*decoder, clip.units[0]));
  for (int i = 0; i < 3; ++i) {
    auto fed = decoder->feed({});
    ASSERT_TRUE(fed.has_value());
    EXPECT_EQ(*fed, FeedStatus::Accepted);
    auto pulled = decoder->pull();
    ASSERT_TRUE(pulled.has_value());
    EXPECT_FALSE(pulled->has_value());
  }
  for (std::size_t i = 1; i < clip.units.size(); ++i) {
    auto frame = feed_and_pull(*decoder, clip.units[i]);
    ASSERT_TRUE(frame.has_value()) << "decoder stalled after an empty access unit";
    EXPECT_TRUE(packed_nv12(*frame) == clip.reference[i]);
  }
}

TEST(VideoDecoderTest, NotAcceptingAsksForAPullAndLosesNoPicture) {
  const Clip clip = make_clip("libx264", 320, 240, 6, kX264Args);
  ASSERT_EQ(clip.units.size(), 6u);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  // Feeding without pulling fills the decoder until it refuses; the caller then pulls and feeds
  // the same unit again, as the receive thread does.
  std::vector<Bytes> pictures;
  bool refused = false;
  for (const Bytes& unit : clip.units) {
    for (;;) {
      auto fed = decoder->feed(unit);
      ASSERT_TRUE(fed.has_value()) << fed.error().text;
      if (*fed == FeedStatus::Accepted) break;
      refused = true;
      auto pulled = decoder->pull();
      ASSERT_TRUE(pulled.has_value() && pulled->has_value());
      pictures.push_back(packed_nv12(**pulled));
    }
  }
  EXPECT_TRUE(refused);
  for (;;) {
    auto pulled = decoder->pull();
    ASSERT_TRUE(pulled.has_value());
    if (!*pulled) break;
    pictures.push_back(packed_nv12(**pulled));
  }
  ASSERT_EQ(pictures.size(), clip.units.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_TRUE(pictures[i] == clip.reference[i]) << "picture " << i << " differs";
  }
}

TEST(VideoDecoderTest, ParameterSetsGivenAsInputTypeDecodeAKeyFrameWithoutThem) {
  const Clip clip = make_clip("libx264", 320, 240, 7, kX264Args);
  ASSERT_EQ(clip.units.size(), 7u);
  // The parameter sets (SPS 7, PPS 8) come out of band; the key frame is sent without them.
  const Bytes param_sets = testing::h264_nal_units(clip.units[0], {7, 8});
  ASSERT_FALSE(param_sets.empty());
  const Bytes key_frame = testing::h264_nal_units(clip.units[5], {7, 8}, /*exclude=*/true);
  ASSERT_TRUE(testing::h264_nal_units(key_frame, {7, 8}).empty());

  auto without = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(without);
  auto fed = without->feed(key_frame);
  if (fed) {
    auto pulled = without->pull();
    EXPECT_FALSE(pulled.has_value() && pulled->has_value());
  }

  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->set_input_type(25, param_sets).has_value());
  auto frame = feed_and_pull(*decoder, key_frame);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(packed_nv12(*frame) == clip.reference[5]);
}

TEST(VideoDecoderTest, PictureWiderThanTheCapIsRefused) {
  const Clip clip = make_clip("libx264", 8208, 16, 1, kX264Args, /*with_reference=*/false);
  ASSERT_EQ(clip.units.size(), 1u);
  auto decoder = new_decoder(VideoCodec::H264);
  ASSERT_TRUE(decoder);
  auto fed = decoder->feed(clip.units[0]);
  std::string text;
  if (!fed) {
    text = fed.error().text;
  } else {
    auto pulled = decoder->pull();
    ASSERT_FALSE(pulled.has_value()) << "an 8208-pixel-wide picture was delivered";
    text = pulled.error().text;
  }
  EXPECT_TRUE(text.starts_with("decoder Process")) << text;
}

// A stream may make the decoder hold some twenty pictures of its size: above 4096 x 4096 pixels
// only when the agent announced that size.
TEST(VideoDecoderTest, PictureAboveTheDefaultCapNeedsTheAnnouncedSize) {
  EXPECT_EQ(decoded_pixel_cap(0, 0), 4096 * 4096);
  EXPECT_EQ(decoded_pixel_cap(1920, 1080), 4096 * 4096);
  EXPECT_EQ(decoded_pixel_cap(8192, 4320), 8192 * 4352);  // sides rounded up to 128
  EXPECT_EQ(decoded_pixel_cap(8200, 4000), 4096 * 4096);  // not a size we accept

  const Clip clip = make_clip("libx264", 4112, 4096, 1, kX264Args, /*with_reference=*/false);
  ASSERT_EQ(clip.units.size(), 1u);
  auto small = new_decoder(VideoCodec::H264, 1920, 1080);
  ASSERT_TRUE(small);
  auto fed = small->feed(clip.units[0]);
  std::string text = fed ? "" : fed.error().text;
  if (fed) {
    auto pulled = small->pull();
    ASSERT_FALSE(pulled.has_value()) << "a 4112 x 4096 picture was delivered";
    text = pulled.error().text;
  }
  EXPECT_TRUE(text.starts_with("decoder Process")) << text;

  auto announced = new_decoder(VideoCodec::H264, 4112, 4096);
  ASSERT_TRUE(announced);
  auto frame = feed_and_pull(*announced, clip.units[0]);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 4112u);
  EXPECT_EQ(frame->height, 4096u);
}

}  // namespace
}  // namespace quonvel::codec
