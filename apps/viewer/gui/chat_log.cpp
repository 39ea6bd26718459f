#include "viewer/gui/chat_log.h"

#include <fmt/format.h>

namespace quonvel::viewer::gui {

namespace {

// Lines go once a quarter more than the bound are kept: erasing at the front moves the rest.
constexpr std::size_t kChatTrimSlack = kChatLinesKept / 4;

// The longest prefix of `text` of at most `max` bytes that ends on a UTF-8 character boundary.
std::size_t cut_point(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

ChatLine::ChatLine(std::string line) {
  const std::size_t keep = cut_point(line, kChatLineKept);
  left = line.size() - keep;
  if (left != 0) {
    line.resize(keep);
    line.shrink_to_fit();
  }
  text = std::move(line);
}

std::string chat_cut_sign(std::size_t left) {
  return fmt::format("… 나머지 {}바이트는 표시하지 않습니다", left);
}

void add_chat_line(std::vector<ChatLine>& lines, std::string line) {
  lines.emplace_back(std::move(line));
  if (lines.size() > kChatLinesKept + kChatTrimSlack) keep_recent_chat(lines);
}

void keep_recent_chat(std::vector<ChatLine>& lines) {
  if (lines.size() <= kChatLinesKept) return;
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kChatLinesKept));
}

}  // namespace quonvel::viewer::gui
