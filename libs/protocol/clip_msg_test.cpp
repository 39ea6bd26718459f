/*
 * Checks the clipboard-message codec against a table of golden messages and their hex wire forms,
 * then the decoder's rejection rules, the viewer generation counter and the sink wrapping. Each
 * golden row must encode to exactly its bytes and decode back to the same message. Every shorter
 * prefix of it must fail to decode. The decoder also ignores trailing bytes, as the ImageAck case
 * shows.
 */
#include "protocol/clip_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/testing/hex.h"

#include "protocol/testing/recording_sink.h"

namespace quonvel::protocol {
namespace {

using testing::from_hex;

using C = ClipMsg;

// One table row: a message and its wire bytes written as space-separated hex, which from_hex turns
// into Bytes.
struct ClipGolden {
  ClipMsg msg;
  std::string wire;
};

// Built once on the first call and shared after that; index 8 is the FilesOffer row whose encoded
// size the golden test checks.
const std::vector<ClipGolden>& clip_goldens() {
  static const std::vector<ClipGolden> table = {
      {{C::Text{{'a', 'b', 'c'}}}, "00 00000003 616263"},
      {{C::Text{}}, "00 00000000"},
      {{C::ImageOffer{0x80000001, 64}}, "01 80000001 00000040"},
      {{C::ImageRequest{5}}, "02 00000005"},
      {{C::ImageBegin{5, 4, 4, 64}}, "03 00000005 00000004 00000004 00000040"},
      {{C::ImageChunk{5, 1, {9}}}, "04 00000005 00000001 00000001 09"},
      {{C::ImageEnd{5}}, "05 00000005"},
      {{C::ImageAck{5, 2}}, "06 00000005 00000002"},
      {{C::FilesOffer{0x80000001, 2, 10, 0}},
       "07 80000001 00000002 000000000000000a 0000000000000000"},
      {{C::FilesRequest{7}}, "08 00000007"},
      {{C::FilesBegin{7, 26}}, "09 00000007 0000001a"},
      {{C::FilesChunk{7, 0, {0xff}}}, "0a 00000007 00000000 00000001 ff"},  // not UTF-8: fine
      {{C::FilesEnd{7}}, "0b 00000007"},
      {{C::FilesAck{7, 3}}, "0c 00000007 00000003"},
      {{C::FilesCancel{7}}, "0d 00000007"},
      {{C::FilesReady{7}}, "0e 00000007"},
  };
  return table;
}

TEST(ClipMsg, GoldenBytesAndTruncations) {
  for (const auto& g : clip_goldens()) {
    SCOPED_TRACE(g.wire);
    Bytes wire = from_hex(g.wire);
    EXPECT_EQ(encode_clip_msg(g.msg), wire);
    EXPECT_EQ(decode_clip_msg(wire), g.msg);
    // Every proper prefix must be rejected, including the empty one at cut 0, so no message
    // decodes from fewer bytes than it was encoded with.
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
      EXPECT_FALSE(decode_clip_msg(ByteView(wire.data(), cut)).has_value()) << "cut " << cut;
    }
  }
  // FilesOffer is 1 tag byte + 4 + 4 + 8 + 8 = 25 bytes.
  EXPECT_EQ(encode_clip_msg(clip_goldens()[8].msg).size(), 25u);
}

TEST(ClipMsg, DecodeRules) {
  EXPECT_FALSE(decode_clip_msg(from_hex("0f 00000001")).has_value());  // tag 15
  EXPECT_FALSE(decode_clip_msg(from_hex("ff")).has_value());
  EXPECT_FALSE(decode_clip_msg(Bytes{}).has_value());
  EXPECT_FALSE(decode_clip_msg(from_hex("00 00000001 ff")).has_value());  // Text not UTF-8
  // This is one 32-bit field short of the 17 bytes ImageBegin needs: a tag and four 32-bit fields.
  EXPECT_FALSE(decode_clip_msg(from_hex("03 00000005 00000004 00000004")).has_value());  // 13 bytes
  // The FilesChunk length field says 5 bytes, but only 1 follows.
  EXPECT_FALSE(decode_clip_msg(from_hex("0a 00000007 00000000 00000005 ff")).has_value());
  // The three bytes after a complete ImageAck are ignored, not rejected.
  EXPECT_EQ(decode_clip_msg(from_hex("06 00000005 00000002 aabbcc")), (ClipMsg{C::ImageAck{5, 2}}));
}

TEST(ClipMsg, ViewerGenerationsStayAboveTheBase) {
  std::uint32_t counter = CLIP_GEN_BASE;
  EXPECT_EQ(next_clip_gen(counter), 0x80000001u);
  counter = 0xFFFF'FFFF;
  // From the top value the counter wraps back to 0x80000000 rather than to 0.
  EXPECT_EQ(next_clip_gen(counter), 0x80000000u);
  counter = 3;  // never below the base, whatever the counter held
  EXPECT_GE(next_clip_gen(counter), CLIP_GEN_BASE);
}

TEST(ClipMsg, SendWrapsAsKindSix) {
  testing::RecordingSink sink;
  send_clip_msg(sink, ClipMsg{C::FilesReady{7}});
  auto sent = sink.messages();
  ASSERT_EQ(sent.size(), 1u);
  // The payload is exactly the encoder's output; send_clip_msg adds no framing of its own.
  EXPECT_EQ(sent[0].first, AppMessageKind::Clip);
  EXPECT_EQ(sent[0].second, from_hex("0e 00000007"));
}

}  // namespace
}  // namespace quonvel::protocol
