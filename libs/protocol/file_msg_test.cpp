/*
 * Tests the file-message codec against a table with one hand-written wire form per kind: a tag
 * byte, the id, then big-endian fields, where strings and lists carry a u32 count first. Each
 * golden is checked in both directions and with a trailing byte added. Every shorter prefix of
 * each golden must be refused. Further cases cover unknown tags, folder kinds above 6, counts the
 * message cannot hold and ill-formed UTF-8. The last tests cover the request-id counter and the
 * kind under which send_file_msg hands a message to the sink.
 */
#include "protocol/file_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/testing/hex.h"

#include "protocol/testing/recording_sink.h"

namespace quonvel::protocol {
namespace {

using testing::from_hex;

using M = FileMsg;
// Four distinct bytes, so the golden strings show the id's byte order: "01020304" means the id is
// sent big-endian.
constexpr std::uint32_t kId = 0x01020304;

struct Golden {
  FileMsg msg;
  std::string wire;
};

// Built through a plain function so the compiler does not try to evaluate the whole table at
// compile time (GCC spends minutes and gigabytes on that).
Golden row(FileMsg::Body body, const char* wire) { return {FileMsg{kId, std::move(body)}, wire}; }

// Built once on first call. Rows follow the variant order, so row i carries tag i (00 to 13 hex).
const std::vector<Golden>& goldens() {
  static const std::vector<Golden> table = {
      row(M::ListDir{"C:"}, "00 01020304 00000002 433a"),
      row(M::DirListing{{{"a", 5, 6, false}, {"b", 0, 0, true}}},
          "01 01020304 00000002 00000001 61 00 0000000000000005 0000000000000006"
          " 00000001 62 01 0000000000000000 0000000000000000"),
      row(M::Download{"x"}, "02 01020304 00000001 78"),
      row(M::UploadBegin{"x", 0x1122}, "03 01020304 00000001 78 0000000000001122"),
      row(M::StreamBegin{7}, "04 01020304 0000000000000007"),
      row(M::Chunk{2, {0xaa, 0xbb}}, "05 01020304 00000002 00000002 aabb"),
      row(M::End{}, "06 01020304"),
      row(M::Ack{3}, "07 01020304 00000003"),
      row(M::Error{"no"}, "08 01020304 00000002 6e6f"),
      row(M::ListDrives{}, "09 01020304"),
      row(M::Drives{{"/", "/home"}}, "0a 01020304 00000002 00000001 2f 00000005 2f686f6d65"),
      row(M::Delete{"d"}, "0b 01020304 00000001 64"),
      row(M::Rename{"a", "b"}, "0c 01020304 00000001 61 00000001 62"),
      row(M::NewFolder{"n"}, "0d 01020304 00000001 6e"),
      row(M::Move{"s", "d"}, "0e 01020304 00000001 73 00000001 64"),
      row(M::Copy{"s", "d"}, "0f 01020304 00000001 73 00000001 64"),
      row(M::Done{}, "10 01020304"),
      row(M::GetKnownFolder{KnownFolderKind::Downloads}, "11 01020304 03"),
      row(M::KnownFolderPath{KnownFolderKind::Videos, ""}, "12 01020304 06 00000000"),
      row(M::OpenFolder{"\xEA\xB0\x80"}, "13 01020304 00000003 eab080"),
  };
  return table;
}

TEST(FileMsg, GoldenBytesForEveryKind) {
  // One row per Body alternative, so a new kind fails here until it has its golden.
  ASSERT_EQ(goldens().size(), 20u);
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.wire);
    Bytes wire = from_hex(g.wire);
    EXPECT_EQ(encode_file_msg(g.msg), wire);
    auto decoded = decode_file_msg(wire);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, g.msg);
    // Trailing bytes after the last field are ignored.
    wire.push_back(0xEE);
    EXPECT_EQ(decode_file_msg(wire), g.msg);
  }
}

TEST(FileMsg, EveryTruncationIsDropped) {
  for (const auto& g : goldens()) {
    Bytes wire = from_hex(g.wire);
    // cut runs from 0 to size - 1, so the empty input and every proper prefix are tried.
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
      Bytes part(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(decode_file_msg(part).has_value()) << g.wire << " cut at " << cut;
    }
  }
}

TEST(FileMsg, MalformedMessagesAreDropped) {
  // Besides bad tags and kinds, these are counts or lengths larger than the remaining bytes. The
  // unlabelled row is a two-entry listing whose second entry lacks both u64 fields.
  const char* cases[] = {
      "14 01020304",                       // tag 20
      "ff 01020304",                       // tag 255
      "11 01020304 07",                    // GetKnownFolder kind 7
      "12 01020304 07 00000000",           // KnownFolderPath kind 7, not clamped
      "01 01020304 ffffffff 00000000 00",  // huge listing count in a tiny message
      "0a 01020304 ffffffff",              // huge drive count
      "01 01020304 00000002 00000001 61 00 0000000000000005 0000000000000006 00000001 62 01",
      "05 01020304 00000000 ffffffff 00",  // chunk longer than the message
  };
  for (const char* c : cases) EXPECT_FALSE(decode_file_msg(from_hex(c)).has_value()) << c;

  // Edge cases that must decode: a zero-count listing is empty, and a zero-length chunk has empty
  // data.
  EXPECT_EQ(decode_file_msg(from_hex("01 01020304 00000000")), (FileMsg{kId, M::DirListing{}}));
  EXPECT_EQ(decode_file_msg(from_hex("05 01020304 00000009 00000000")),
            (FileMsg{kId, M::Chunk{9, {}}}));
  EXPECT_EQ(decode_file_msg(from_hex("01 01020304 00000001 00000000 07 0000000000000000"
                                     " 0000000000000000")),
            (FileMsg{kId, M::DirListing{{{"", 0, 0, true}}}}));  // any non-zero byte is true
}

TEST(FileMsg, IllFormedUtf8InAnyStringFieldIsRefused) {
  // Ends in 0xFF, a byte that never occurs in UTF-8. The encoder writes it as given, so only the
  // decoder refuses it.
  const std::string bad = "ok\xFF";
  // One case per string field, including the second string of Rename and the second listing entry.
  const FileMsg cases[] = {
      {1, M::ListDir{bad}},
      {1, M::DirListing{{{"fine", 1, 1, false}, {bad, 1, 1, false}}}},
      {1, M::Download{bad}},
      {1, M::UploadBegin{bad, 1}},
      {1, M::Error{bad}},
      {1, M::Drives{{"/", bad}}},
      {1, M::Delete{bad}},
      {1, M::Rename{"a", bad}},
      {1, M::Rename{bad, "a"}},
      {1, M::NewFolder{bad}},
      {1, M::Move{bad, "d"}},
      {1, M::Copy{"s", bad}},
      {1, M::KnownFolderPath{KnownFolderKind::Home, bad}},
      {1, M::OpenFolder{bad}},
  };
  for (const auto& msg : cases) {
    EXPECT_FALSE(decode_file_msg(encode_file_msg(msg)).has_value()) << int(msg.tag());
  }
}

// 0 is never returned: the step after 0xFFFFFFFF yields 1, and a counter already at 0 also yields
// 1.
TEST(FileMsg, RequestIdsStartAtOneAndSkipZero) {
  std::uint32_t next = 1;
  EXPECT_EQ(take_request_id(next), 1u);
  EXPECT_EQ(take_request_id(next), 2u);
  next = 0xFFFF'FFFF;
  EXPECT_EQ(take_request_id(next), 0xFFFF'FFFFu);
  EXPECT_EQ(take_request_id(next), 1u);
  next = 0;
  EXPECT_EQ(take_request_id(next), 1u);
}

// The recorded payload is the plain Ack golden, with no kind byte, and the recorded kind is File.
TEST(FileMsg, SendWrapsAsKindFive) {
  testing::RecordingSink sink;
  send_file_msg(sink, FileMsg{kId, M::Ack{3}});
  auto sent = sink.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, AppMessageKind::File);
  EXPECT_EQ(sent[0].second, from_hex("07 01020304 00000003"));
}

}  // namespace
}  // namespace quonvel::protocol
