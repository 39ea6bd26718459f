/*
 * Tests the recording metadata texts and their MP4 encoding: local-time formatting under time
 * zones pinned by ScopedTimeZone, the artist and address texts, every field
 * build_recording_metadata fills as a part goes from open to closed to ended, and the box layout
 * write_udta_box emits. The udta test walks the written boxes with the testing helpers and decodes
 * the Xtra entries byte by byte. This checks the layout without relying on the writer's own
 * reading code.
 */
#include "recorder/metadata.h"

#include <gtest/gtest.h>
#include <time.h>

#include "recorder/testing/boxes.h"
#include "recorder/testing/tools.h"

namespace quonvel::recorder {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

using testing::ScopedTimeZone;

// Builds a UTC instant from calendar fields; for example, utc(2024, 12, 31, 15, 0, 5) is 15:00:05
// UTC, which Seoul at UTC+9 shows as 2025-01-01 00:00:05.
WallTime utc(int y, unsigned m, unsigned d, int h, int min, int s) {
  const std::chrono::sys_days day = std::chrono::year(y) / m / d;
  return WallTime(day) + hours(h) + minutes(min) + seconds(s);
}

TEST(LocalTime, TextsInSeveralZones) {
  struct Case {
    const char* tz;
    WallTime t;
    const char* text;
  };
  // In the POSIX zone string the offset sign means west of UTC, so +01:30 is UTC-01:30. Midnight
  // on March 1 UTC therefore reads 22:30 on February 28.
  const Case cases[] = {
      {"UTC", utc(2025, 1, 1, 0, 0, 0), "2025-01-01 00:00:00 (UTC+00:00)"},
      {"Asia/Seoul", utc(2024, 12, 31, 15, 0, 5), "2025-01-01 00:00:05 (UTC+09:00)"},
      {"Asia/Kolkata", utc(2025, 6, 30, 20, 0, 0), "2025-07-01 01:30:00 (UTC+05:30)"},
      {"America/St_Johns", utc(2025, 1, 15, 12, 0, 0), "2025-01-15 08:30:00 (UTC-03:30)"},
      {"<M0130>+01:30", utc(2025, 3, 1, 0, 0, 0), "2025-02-28 22:30:00 (UTC-01:30)"},
      // Before 1970 counts as the epoch itself.
      {"UTC", WallTime(seconds(-86400 * 400)), "1970-01-01 00:00:00 (UTC+00:00)"},
  };
  for (const Case& c : cases) {
    // The zone lives inside the loop body, so each case formats under its own zone and the
    // previous one is restored before the next.
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(format_time_with_utc_offset(local_date_time(c.t)), c.text) << c.tz;
  }
  ScopedTimeZone seoul("Asia/Seoul");
  // format_date_time prints the same local time without the offset suffix; midnight UTC is
  // 09:00:00 in Seoul.
  EXPECT_EQ(format_date_time(local_date_time(utc(2025, 1, 1, 0, 0, 0))), "2025-01-01 09:00:00");
}

TEST(MetadataTexts, ArtistAndAddresses) {
  struct ArtistCase {
    const char* name;
    const char* id;
    const char* artist;
  };
  // Name and id are trimmed, including the ideographic space and tabs. They are joined as "name
  // (id)" only when both are non-empty and differ. A fixed label stands in when both are blank.
  const ArtistCase artists[] = {
      {"Desk", "desk01", "Desk (desk01)"},
      {"desk01", " desk01 ", "desk01"},
      {"", "desk01", "desk01"},
      {"\u3000Desk\t", "", "Desk"},
      {" ", "", "상담원"},
  };
  for (const ArtistCase& c : artists) {
    RecordingInfo info;
    info.agent_name = c.name;
    info.agent_id = c.id;
    EXPECT_EQ(artist_text(info), c.artist) << c.name << "/" << c.id;
  }
  // The LAN address is appended only when it is non-empty and differs from the public one.
  EXPECT_EQ(ip_with_lan_text("203.0.113.5", ""), "203.0.113.5");
  EXPECT_EQ(ip_with_lan_text("203.0.113.5", "203.0.113.5"), "203.0.113.5");
  EXPECT_EQ(ip_with_lan_text("203.0.113.5", "192.168.0.10"), "203.0.113.5 (LAN 192.168.0.10)");
}

RecordingInfo seoul_session() {
  RecordingInfo info;
  info.agent_name = "Desk";
  info.agent_id = "desk01";
  info.from_ip = "198.51.100.7";
  info.from_lan_ip = "192.168.0.10";
  info.to_ip = "203.0.113.5";
  info.to_lan_ip = "203.0.113.5";
  info.connection_path = "relay";
  // One minute before local midnight, so a part starting 50 s later can run into the next day.
  info.control_start = utc(2025, 3, 4, 14, 59, 0);  // 23:59:00 in Seoul
  return info;
}

TEST(BuildRecordingMetadata, ValuesThroughAPartsLife) {
  ScopedTimeZone zone("Asia/Seoul");
  const RecordingInfo info = seoul_session();
  const WallTime part_start = utc(2025, 3, 4, 14, 59, 50);  // 23:59:50 local

  // Initial moov: neither end known.
  const RecordingMetadata open = build_recording_metadata(info, part_start, {}, {}, 1);
  // The title carries the control start, not the part start.
  EXPECT_EQ(open.title, "원격제어 녹화 · Desk (desk01) · 2025-03-04 23:59:00");
  EXPECT_EQ(open.artist, "Desk (desk01)");
  EXPECT_EQ(
      open.comment,
      "FROM IP: 198.51.100.7 (LAN 192.168.0.10) | TO IP: 203.0.113.5 | 상담원: Desk (desk01) | "
      "제어 시작: 2025-03-04 23:59:00 (UTC+09:00) | 제어 종료: 미기록(녹화 중 비정상 종료) | "
      "녹화 구간: 2025-03-04 23:59:50 ~ (녹화 중) | 연결 경로: relay");
  EXPECT_EQ(open.genre, "원격제어 녹화");
  EXPECT_EQ(open.year, "2025");
  EXPECT_EQ(open.subtitle, "FROM 198.51.100.7 (LAN 192.168.0.10) → TO 203.0.113.5");
  EXPECT_EQ(open.category, (std::vector<std::string>{
                               "FROM IP 198.51.100.7", "TO IP 203.0.113.5", "상담원 Desk (desk01)",
                               "제어 시작 2025-03-04 23:59:00", "제어 종료 미기록"}));
  EXPECT_EQ(open.encoder, "Quonvel viewer 1.0.2 (원본 스트림 저장, 재인코딩 없음)");
  EXPECT_EQ(open.publisher, "Quonvel");

  // Closed while control went on, across midnight; part 3 of the recording.
  const RecordingMetadata closed =
      build_recording_metadata(info, part_start, part_start + seconds(20), {}, 3);
  // Twenty seconds past 23:59:50 is 00:00:10 on March 5, so both ends of the range carry a full
  // date. Part 3 adds a note to the range, and an unset control end gives a different unrecorded
  // text than the open part's.
  EXPECT_NE(
      closed.comment.find("제어 종료: 미기록(파일 저장 시점에 제어 진행 중) | 녹화 구간: "
                          "2025-03-04 23:59:50 ~ 2025-03-05 00:00:10 (파트 3, 해상도 전환으로 "
                          "분할) | 연결 경로: relay"),
      std::string::npos)
      << closed.comment;

  // Control ended; the part stays within one day.
  const RecordingMetadata ended = build_recording_metadata(
      info, part_start, part_start + seconds(5), part_start + seconds(40), 1);
  // The part ends at 23:59:55 on its start day, so only the time follows the "~". The control end,
  // 40 s after 23:59:50, falls at 00:00:30 on March 5.
  EXPECT_NE(ended.comment.find("제어 종료: 2025-03-05 00:00:30 (UTC+09:00) | 녹화 구간: "
                               "2025-03-04 23:59:50 ~ 23:59:55 | 연결 경로: relay"),
            std::string::npos)
      << ended.comment;
  EXPECT_EQ(ended.category.back(), "제어 종료 2025-03-05 00:00:30");
}

// Reads `bytes` bytes at `at` as little-endian 16-bit units; an odd last byte is ignored because
// the loop needs i + 1 < bytes.
std::u16string utf16le_at(const Bytes& b, std::uint64_t at, std::uint64_t bytes) {
  std::u16string out;
  for (std::uint64_t i = 0; i + 1 < bytes; i += 2) {
    out.push_back(static_cast<char16_t>(b[at + i] | (b[at + i + 1] << 8)));
  }
  return out;
}

TEST(WriteUdtaBox, XtraEntriesCarryUtf16TextsAndEmptyValuesAreLeftOut) {
  RecordingMetadata meta;
  meta.title = "t";
  meta.subtitle = "A→😀";
  meta.category = {"x", "", "yz"};
  meta.publisher = "";
  Bytes buf;
  write_udta_box(buf, meta);
  const auto udta = testing::top_level_boxes(buf);
  ASSERT_EQ(udta.size(), 1u);
  // The udta box is the only top-level box and spans the whole buffer, so its children begin at
  // offset 8.
  ASSERT_EQ(udta[0].size, buf.size());
  const auto children = testing::list_boxes(buf, 8, buf.size());
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].type, "meta");
  const auto ilst = testing::find_box(buf, {"udta", "meta", "ilst"});
  ASSERT_TRUE(ilst);
  // Subtitle and category go to Xtra, and the empty publisher is left out, so ilst holds one item.
  EXPECT_EQ(testing::list_boxes(buf, ilst->offset + 8, ilst->offset + ilst->size).size(), 1u)
      << "only the non-empty title";

  ASSERT_EQ(children[1].type, "Xtra");
  // Entries: size, name length, name, value count, then values (size, type 8, UTF-16LE + 0).
  std::uint64_t at = children[1].offset + 8;
  std::vector<std::string> names;
  std::vector<std::vector<std::u16string>> values;
  while (at < buf.size()) {
    const std::uint32_t entry_size = testing::be32(buf, at);
    const std::uint32_t name_len = testing::be32(buf, at + 4);
    names.emplace_back(buf.begin() + at + 8, buf.begin() + at + 8 + name_len);
    std::uint64_t v = at + 8 + name_len;
    const std::uint32_t count = testing::be32(buf, v);
    v += 4;
    values.emplace_back();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t value_size = testing::be32(buf, v);
      // After the 4-byte value size comes a 2-byte type, expected to be 8.
      EXPECT_EQ((buf[v + 4] << 8) | buf[v + 5], 8);
      EXPECT_EQ(buf[v + value_size - 1], 0);
      EXPECT_EQ(buf[v + value_size - 2], 0);
      // The text starts 6 bytes into the value; value_size - 8 drops that header and the two-byte
      // terminator. For example, "x" has value_size 10 and 2 text bytes.
      values.back().push_back(utf16le_at(buf, v + 6, value_size - 8));
      v += value_size;
    }
    EXPECT_EQ(v, at + entry_size);
    at += entry_size;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"WM/SubTitle", "WM/Category"}));
  // The emoji lies outside the BMP and is stored as a surrogate pair. The empty category value is
  // dropped, leaving two.
  EXPECT_EQ(values, (std::vector<std::vector<std::u16string>>{{u"A→😀"}, {u"x", u"yz"}}));

  Bytes bare;
  RecordingMetadata none;
  none.publisher = "";
  write_udta_box(bare, none);
  EXPECT_EQ(testing::list_boxes(bare, 8, bare.size()).size(), 1u) << "no Xtra without values";
}

}  // namespace
}  // namespace quonvel::recorder
