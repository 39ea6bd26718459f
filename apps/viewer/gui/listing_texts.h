#pragma once
// The texts of a listing's rows that cost time to make: the local-time dates, made once for
// each listing instead of on every pass, with the width of the widest. A large folder then costs
// a pass only a comparison of its rows' times. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/file_msg.h"

namespace quonvel::viewer::gui {

class ListingTexts {
 public:
  using Width = std::function<float(std::string_view)>;

  // Brings the texts up to date with `listing`; they are made again only when its rows'
  // modification times differ from those the texts were made from.
  void update(const std::vector<protocol::ListingEntry>& listing, const Width& width);

  // The date of row `row` (empty for a time of 0 or one that does not convert).
  const std::string& date(std::size_t row) const { return dates_[row]; }
  // The width of the widest date (0 when there is none).
  float widest_date() const { return widest_; }
  // How often the texts were made (tests).
  std::uint64_t builds() const { return builds_; }

 private:
  std::vector<std::uint64_t> modified_;
  std::vector<std::string> dates_;
  float widest_ = 0;
  std::uint64_t builds_ = 0;
};

}  // namespace quonvel::viewer::gui
