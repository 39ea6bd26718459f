/*
 * Turns byte counts into sizes with one unit, and modification times into local dates with a 오전/오후
 * half-day; ListingTexts keeps a listing's dates and their widest width, remaking them only when
 * the rows' times change.
 */
#include "viewer/gui/listing_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "viewer/gui/file_pane.h"

namespace quonvel::viewer::gui {

std::string format_entry_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  // Below 1024 the count is shown whole, with no decimal.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double v = static_cast<double>(bytes);
  int unit = 0;
  // Divides by 1024 at most four times, so TB is the largest unit; 1536 gives "1.5 KB".
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string format_entry_date(std::uint64_t unix_seconds) {
  if (unix_seconds == 0 || unix_seconds > static_cast<std::uint64_t>(INT64_MAX / 2)) return {};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  const int h = tm.tm_hour;
  const char* half = h < 12 ? "오전" : "오후";
  // Midnight and noon show as 12: hour 0 is 오전 12, hour 13 is 오후 1.
  const int h12 = h % 12 == 0 ? 12 : h % 12;
  return fmt::format("{:04}-{:02}-{:02} {} {}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     half, h12, tm.tm_min);
}

void ListingTexts::update(const std::vector<protocol::ListingEntry>& listing, const Width& width) {
  // builds_ > 0 makes the first call build, even for an empty listing.
  const bool same =
      builds_ > 0 && modified_.size() == listing.size() &&
      std::equal(modified_.begin(), modified_.end(), listing.begin(),
                 [](std::uint64_t m, const protocol::ListingEntry& e) { return m == e.modified; });
  if (same) return;
  ++builds_;
  modified_.clear();
  dates_.clear();
  widest_ = 0;
  modified_.reserve(listing.size());
  dates_.reserve(listing.size());
  for (const auto& e : listing) {
    modified_.push_back(e.modified);
    dates_.push_back(format_entry_date(e.modified));
    // Empty dates do not count toward the widest width.
    if (!dates_.back().empty()) widest_ = std::max(widest_, width(dates_.back()));
  }
}

}  // namespace quonvel::viewer::gui
