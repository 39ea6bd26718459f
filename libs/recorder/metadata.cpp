/*
 * Turns a RecordingInfo and a part's times into the texts each part file shows, and writes them as
 * a udta box. local_date_time converts wall times to the local zone, build_recording_metadata
 * composes title, comment, interval and category texts from those times and the addresses, and
 * write_udta_box lays the result out as an item list inside meta followed by an Xtra box of
 * UTF-16LE values. Boxes are opened and closed in strict nesting order with begin_box and end_box.
 */
#include "recorder/metadata.h"

#include <time.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quonvel::recorder {
namespace {

// tm counts years from 1900 and months from 0, hence the offsets.
LocalDateTime from_tm(const struct tm& tm, std::int32_t offset_minutes) {
  LocalDateTime out;
  out.utc_offset_minutes = offset_minutes;
  out.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  out.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
  out.day = static_cast<std::uint8_t>(tm.tm_mday);
  out.hour = static_cast<std::uint8_t>(tm.tm_hour);
  out.minute = static_cast<std::uint8_t>(tm.tm_min);
  out.second = static_cast<std::uint8_t>(tm.tm_sec);
  return out;
}

bool same_day(const LocalDateTime& a, const LocalDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// UTF-16LE code units of `text` followed by one zero unit.
void push_utf16le_terminated(Buffer& buf, std::string_view text) {
  // Each unit goes out low byte first.
  auto unit = [&](std::uint16_t u) {
    buf.push_back(static_cast<std::uint8_t>(u));
    buf.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = base::decode_utf8(text, pos);
    // Code points from 0x10000 up become a surrogate pair: U+1F600 gives v = 0xF600, high 0xD800 +
    // 0x3D, low 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      unit(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      unit(static_cast<std::uint16_t>(cp));
    }
  }
  unit(0);
}

void write_ilst_item(Buffer& buf, std::string_view four_cc, std::string_view value) {
  // An empty value writes no item box at all.
  if (value.empty()) return;
  const auto item = begin_box(buf, four_cc);
  const auto data = begin_box(buf, "data");
  push_be_u32(buf, 1);  // version 0, type 1: UTF-8 text
  push_be_u32(buf, 0);  // locale
  push_bytes(buf, value);
  end_box(buf, data);
  end_box(buf, item);
}

void write_xtra_entry(Buffer& buf, std::string_view name,
                      const std::vector<std::string_view>& values) {
  // Layout: entry size, name length, name, value count, then per value its size, type 8 and the
  // UTF-16LE text; sizes start at 0, are patched once the end is known and count their own four
  // bytes, so a value "A" takes 4 + 2 + 2 + 2 = 10 bytes.
  const std::uint64_t start = buf.size();
  push_be_u32(buf, 0);
  push_be_u32(buf, static_cast<std::uint32_t>(name.size()));
  push_bytes(buf, name);
  push_be_u32(buf, static_cast<std::uint32_t>(values.size()));
  for (std::string_view v : values) {
    const std::uint64_t value_start = buf.size();
    push_be_u32(buf, 0);
    push_be_u16(buf, 8);  // Unicode string
    push_utf16le_terminated(buf, v);
    put_be_u32(buf, value_start, static_cast<std::uint32_t>(buf.size() - value_start));
  }
  put_be_u32(buf, start, static_cast<std::uint32_t>(buf.size() - start));
}

}  // namespace

LocalDateTime local_date_time(WallTime t) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  const time_t secs = since_epoch.count() < 0 ? 0 : static_cast<time_t>(since_epoch.count());
  struct tm tm {};
  if (localtime_r(&secs, &tm) != nullptr) {
    // tm_gmtoff is in seconds east of UTC, so 32400 gives 540 minutes, shown as UTC+09:00.
    return from_tm(tm, static_cast<std::int32_t>(tm.tm_gmtoff / 60));
  }
  if (gmtime_r(&secs, &tm) != nullptr) return from_tm(tm, 0);
  return LocalDateTime{};
}

std::string format_date_time(const LocalDateTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::string format_time_with_utc_offset(const LocalDateTime& t) {
  const std::int64_t offset = t.utc_offset_minutes;
  // Sign and magnitude are split so −330 prints as UTC-05:30 rather than a negative hour.
  const std::int64_t abs = offset < 0 ? -offset : offset;
  return fmt::format("{} (UTC{}{:02}:{:02})", format_date_time(t), offset >= 0 ? '+' : '-',
                     abs / 60, abs % 60);
}

std::string ip_with_lan_text(std::string_view public_ip, std::string_view lan_ip) {
  if (lan_ip.empty() || lan_ip == public_ip) return std::string(public_ip);
  return fmt::format("{} (LAN {})", public_ip, lan_ip);
}

std::string artist_text(const RecordingInfo& info) {
  const std::string_view name = base::trim_white_space(info.agent_name);
  const std::string_view id = base::trim_white_space(info.agent_id);
  // Both parts are whitespace-trimmed first; name "a" with id "b" gives "a (b)", equal ones appear
  // once, and a lone one stands alone.
  if (!name.empty() && !id.empty()) {
    return name == id ? std::string(name) : fmt::format("{} ({})", name, id);
  }
  if (!name.empty()) return std::string(name);
  if (!id.empty()) return std::string(id);
  return "상담원";
}

RecordingMetadata build_recording_metadata(const RecordingInfo& info, WallTime part_start,
                                           std::optional<WallTime> part_end,
                                           std::optional<WallTime> control_end,
                                           std::uint32_t part_number) {
  const std::string artist = artist_text(info);
  const LocalDateTime start = local_date_time(info.control_start);
  const std::string from = ip_with_lan_text(info.from_ip, info.from_lan_ip);
  const std::string to = ip_with_lan_text(info.to_ip, info.to_lan_ip);

  std::string control_end_text;
  // A known control end is shown with its UTC offset; without a part end the part is still being
  // written, and a part end without a control end means control had not ended when the part was
  // saved, each case with its own fixed text.
  if (control_end) {
    control_end_text = format_time_with_utc_offset(local_date_time(*control_end));
  } else if (!part_end) {
    control_end_text = "미기록(녹화 중 비정상 종료)";
  } else {
    control_end_text = "미기록(파일 저장 시점에 제어 진행 중)";
  }

  const LocalDateTime part_from = local_date_time(part_start);
  std::string interval;
  if (part_end) {
    const LocalDateTime part_to = local_date_time(*part_end);
    // A same-day part shows the full start then only the end's time of day; otherwise both sides
    // are full date-times, and an open part ends in a fixed text.
    if (same_day(part_from, part_to)) {
      interval = fmt::format("{} ~ {:02}:{:02}:{:02}", format_date_time(part_from), part_to.hour,
                             part_to.minute, part_to.second);
    } else {
      interval = fmt::format("{} ~ {}", format_date_time(part_from), format_date_time(part_to));
    }
  } else {
    interval = fmt::format("{} ~ (녹화 중)", format_date_time(part_from));
  }

  // Only parts numbered 2 and up get a suffix with their number.
  const std::string part_suffix =
      part_number >= 2 ? fmt::format(" (파트 {}, 해상도 전환으로 분할)", part_number) : "";
  // The category form shows the end without a UTC offset, or a fixed text when unknown.
  const std::string category_end =
      control_end ? format_date_time(local_date_time(*control_end)) : "미기록";

  RecordingMetadata meta;
  meta.title = fmt::format("원격제어 녹화 · {} · {}", artist, format_date_time(start));
  meta.artist = artist;
  meta.comment = fmt::format(
      "FROM IP: {} | TO IP: {} | 상담원: {} | 제어 시작: {} | 제어 종료: {} | 녹화 구간: {}{} | "
      "연결 경로: {}",
      from, to, artist, format_time_with_utc_offset(start), control_end_text, interval, part_suffix,
      info.connection_path);
  meta.genre = "원격제어 녹화";
  meta.year = fmt::format("{}", start.year);
  meta.subtitle = fmt::format("FROM {} → TO {}", from, to);
  // Category texts use only the public addresses, without the LAN part that comment and subtitle
  // carry.
  meta.category = {
      fmt::format("FROM IP {}", info.from_ip),
      fmt::format("TO IP {}", info.to_ip),
      fmt::format("상담원 {}", artist),
      fmt::format("제어 시작 {}", format_date_time(start)),
      fmt::format("제어 종료 {}", category_end),
  };
  meta.encoder = fmt::format("{} (원본 스트림 저장, 재인코딩 없음)", info.software);
  meta.publisher = "Quonvel";
  return meta;
}

void write_udta_box(Buffer& buf, const RecordingMetadata& meta) {
  const auto udta = begin_box(buf, "udta");

  const auto meta_box = begin_box(buf, "meta");
  write_full_box_header(buf, 0, 0);
  // Full-box header, a zero pre-defined word, handler type mdir, then the next literal and two
  // zero words fill the reserved fields, and one zero byte is the empty name.
  const auto hdlr = begin_box(buf, "hdlr");
  write_full_box_header(buf, 0, 0);
  push_be_u32(buf, 0);
  push_bytes(buf, "mdir");
  push_bytes(buf, "appl");
  push_be_u32(buf, 0);
  push_be_u32(buf, 0);
  buf.push_back(0);
  end_box(buf, hdlr);
  const auto ilst = begin_box(buf, "ilst");
  write_ilst_item(buf, "\xA9nam", meta.title);
  // Codes whose letters start with a hex digit are split into two literals, since one literal
  // "\xA9ART" would read the A into the escape.
  write_ilst_item(buf,
                  "\xA9"
                  "ART",
                  meta.artist);
  write_ilst_item(buf,
                  "\xA9"
                  "cmt",
                  meta.comment);
  write_ilst_item(buf, "\xA9gen", meta.genre);
  write_ilst_item(buf,
                  "\xA9"
                  "day",
                  meta.year);
  write_ilst_item(buf, "\xA9too", meta.encoder);
  end_box(buf, ilst);
  end_box(buf, meta_box);

  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> entries;
  auto add = [&](std::string_view name, std::vector<std::string_view> values) {
    // Empty values are dropped, an entry left with none is omitted, and the Xtra box is written
    // only when some entry remains.
    std::erase_if(values, [](std::string_view v) { return v.empty(); });
    if (!values.empty()) entries.emplace_back(name, std::move(values));
  };
  add("WM/SubTitle", {meta.subtitle});
  add("WM/Category", std::vector<std::string_view>(meta.category.begin(), meta.category.end()));
  add("WM/EncodedBy", {meta.encoder});
  add("WM/Publisher", {meta.publisher});
  if (!entries.empty()) {
    const auto xtra = begin_box(buf, "Xtra");
    for (const auto& [name, values] : entries) write_xtra_entry(buf, name, values);
    end_box(buf, xtra);
  }

  end_box(buf, udta);
}

}  // namespace quonvel::recorder
