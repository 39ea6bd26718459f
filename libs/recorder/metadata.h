#pragma once
// The session facts every part file carries, and the two forms players and file browsers show
// them in: an item list (title, artist, comment, genre, year, encoder) and an Xtra box
// (subtitle, category list, encoded-by, publisher). Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/mp4_box.h"

namespace quonvel::recorder {

using WallTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view kSoftwareTag = "Quonvel viewer 1.0.2";

// Built once per recording when it starts. All texts are UTF-8.
struct RecordingInfo {
  std::string agent_name;
  std::string agent_id;
  std::string from_ip;
  std::string from_lan_ip;  // empty when it equals from_ip
  std::string to_ip;
  std::string to_lan_ip;  // empty when it equals to_ip
  std::string connection_path;
  std::string software{kSoftwareTag};
  WallTime control_start{};
};

struct RecordingMetadata {
  std::string title;
  std::string artist;
  std::string comment;
  std::string genre;
  std::string year;
  std::string subtitle;
  std::vector<std::string> category;  // five texts
  std::string encoder;
  std::string publisher{"Quonvel"};
};

// A wall-clock time in the computer's time zone.
struct LocalDateTime {
  std::int32_t utc_offset_minutes = 0;  // local minus UTC
  std::uint16_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

// Times before 1970 count as 1970-01-01 00:00:00 UTC; a failed zone conversion gives UTC.
LocalDateTime local_date_time(WallTime t);
// "2025-03-04 05:06:07"
std::string format_date_time(const LocalDateTime& t);
// "2025-03-04 05:06:07 (UTC+09:00)"
std::string format_time_with_utc_offset(const LocalDateTime& t);
// The public address, with " (LAN x)" when a different LAN address is known.
std::string ip_with_lan_text(std::string_view public_ip, std::string_view lan_ip);

// The artist text: name and identifier combined, or "상담원" when both are empty.
std::string artist_text(const RecordingInfo& info);

// The nine values for one part. `part_end` is unknown while the part is written, `control_end`
// until control has ended.
RecordingMetadata build_recording_metadata(const RecordingInfo& info, WallTime part_start,
                                           std::optional<WallTime> part_end,
                                           std::optional<WallTime> control_end,
                                           std::uint32_t part_number);

// Appends the whole udta box (meta with an item list, then Xtra).
void write_udta_box(Buffer& buf, const RecordingMetadata& meta);

}  // namespace quonvel::recorder
