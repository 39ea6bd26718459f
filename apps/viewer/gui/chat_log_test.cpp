#include "viewer/gui/chat_log.h"

#include <gtest/gtest.h>

#include <string>

namespace quonvel::viewer::gui {
namespace {

// A line is kept whole up to the bound and cut on a character boundary past it; what is cut
// is counted, never lost from the count.
TEST(ChatLog, KeepsABoundedPrefixOnACharacterBoundary) {
  struct Case {
    const char* what;
    std::string line;
    std::size_t kept;
  };
  const std::string hangul = "가";  // 3 bytes
  const Case cases[] = {
      {"short", "고객: 안녕하세요", std::string("고객: 안녕하세요").size()},
      {"exactly the bound", std::string(kChatLineKept, 'a'), kChatLineKept},
      {"one byte over", std::string(kChatLineKept + 1, 'a'), kChatLineKept},
      // The bound falls inside the last syllable: it goes whole.
      {"a syllable across the bound", std::string(kChatLineKept - 1, 'a') + hangul + "bb",
       kChatLineKept - 1},
      {"1 MiB", std::string(1 << 20, 'x'), kChatLineKept},
  };
  for (const Case& c : cases) {
    const ChatLine line(c.line);
    EXPECT_EQ(line.text.size(), c.kept) << c.what;
    EXPECT_EQ(line.left, c.line.size() - c.kept) << c.what;
    EXPECT_EQ(c.line.compare(0, c.kept, line.text), 0) << c.what;
    EXPECT_LE(line.text.capacity(), kChatLineKept + 64) << c.what << ": the rest is let go";
  }
  EXPECT_EQ(chat_cut_sign(1046576), "… 나머지 1046576바이트는 표시하지 않습니다");
}

// However many lines come, the conversation holds a bounded number, the newest in order.
TEST(ChatLog, KeepsTheNewestLines) {
  std::vector<ChatLine> lines;
  for (int i = 1; i <= 100'000; ++i) add_chat_line(lines, "고객: " + std::to_string(i));
  EXPECT_LE(lines.size(), kChatLinesKept + kChatLinesKept / 4);
  EXPECT_GE(lines.size(), kChatLinesKept);
  EXPECT_EQ(lines.back().text, "고객: 100000");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(std::stoi(lines[i].text.substr(8)), std::stoi(lines[i - 1].text.substr(8)) + 1);
  }
  keep_recent_chat(lines);
  EXPECT_EQ(lines.size(), kChatLinesKept);
  EXPECT_EQ(lines.front().text, "고객: " + std::to_string(100'000 - kChatLinesKept + 1));
}

}  // namespace
}  // namespace quonvel::viewer::gui
