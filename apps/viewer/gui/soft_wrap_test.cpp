#include "viewer/gui/soft_wrap.h"

#include <gtest/gtest.h>

namespace quonvel::viewer::gui {
namespace {

// Every character 10 wide: a line of width 50 holds five.
const CharWidth kTen = [](char32_t) { return 10.0f; };

TEST(SoftWrap, BreaksAtTheLastSpaceThatFitsElseInsideTheWord) {
  struct Case {
    const char* text;
    const char* shown;
    std::vector<SoftBreak> breaks;
  };
  const Case cases[] = {
      {"hello world", "hello\nworld", {{5, true}}},
      {"abcdefghijkl", "abcde\nfghij\nkl", {{5, false}, {11, false}}},
      {"ab cdefghijkl", "ab\ncdefg\nhijkl", {{2, true}, {8, false}}},
      {"ab cd ef", "ab cd\nef", {{5, true}}},
      // Spaces hang past the edge; the break takes the last one.
      {"abcde   fg", "abcde  \nfg", {{7, true}}},
      // Line feeds of the text stay, and start a new line.
      {"abc\nde fgh", "abc\nde\nfgh", {{6, true}}},
      // Characters, not bytes: five syllables a line.
      {"가나다라마바사", "가나다라마\n바사", {{15, false}}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const WrappedText w = wrap_text(c.text, 50, kTen);
    EXPECT_EQ(w.shown, c.shown);
    EXPECT_EQ(w.breaks, c.breaks);
    EXPECT_EQ(unwrap_text(w.shown, w.breaks), c.text);
  }
}

TEST(SoftWrap, CaretsMapBetweenTheTextAndItsShownForm) {
  // "ab cdefghijkl" shows as "ab\ncdefg\nhijkl": the space became a break, a cut went in after g.
  const WrappedText w = wrap_text("ab cdefghijkl", 50, kTen);
  const std::pair<std::size_t, std::size_t> text_shown[] = {{0, 0}, {2, 2}, {3, 3},
                                                            {7, 7}, {8, 9}, {13, 14}};
  for (auto [text, shown] : text_shown) {
    EXPECT_EQ(text_to_shown(text, w.breaks), shown) << text;
    EXPECT_EQ(shown_to_text(shown, w.breaks), text) << shown;
  }
  EXPECT_EQ(shown_to_text(8, w.breaks), 8u);  // at the cut's line feed: before it in the text
}

TEST(SoftWrap, EditsOfTheShownFormReachTheText) {
  struct Case {
    const char* name;
    const char* text;
    const char* after;  // the shown form after the edit
    std::size_t caret_before, caret_after;
    const char* edited;
    std::size_t caret;
  };
  // "abcdefghij" shows as "abcde\nfghij"; "ab cd" as "ab cd".
  const Case cases[] = {
      {"typing at the end", "abcdefghij", "abcde\nfghijk", 11, 12, "abcdefghijk", 11},
      {"typing before the cut", "abcdefghij", "abcdeX\nfghij", 5, 6, "abcdeXfghij", 6},
      {"backspace on the cut", "abcdefghij", "abcdefghij", 6, 5, "abcdfghij", 4},
      {"delete on the cut", "abcdefghij", "abcdefghij", 5, 5, "abcdeghij", 5},
      {"a selection across the cut", "abcdefghij", "abcij", 3, 3, "abcij", 3},
      {"a line feed typed", "ab cd", "ab\n cd", 2, 3, "ab\n cd", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrappedText before = wrap_text(c.text, 50, kTen);
    const TextEdit e = unwrap_edit(before, c.after, c.caret_before, c.caret_after);
    EXPECT_EQ(e.text, c.edited);
    EXPECT_EQ(e.caret, c.caret);
  }
  // Backspace on a break that stands for a space deletes the space: the words join.
  const WrappedText before = wrap_text("hello world", 50, kTen);
  const TextEdit joined = unwrap_edit(before, "helloworld", 6, 5);
  EXPECT_EQ(joined.text, "helloworld");
  EXPECT_EQ(joined.caret, 5u);
}

// The limit takes what is over from the end of what was put in last (just before the caret),
// whole characters only; a text already over it without such an edit is cut at its end.
TEST(SoftWrap, ALimitedEditKeepsWholeCharactersUpToTheLimit) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t caret, max;
    std::string kept;
    std::size_t kept_caret;
  };
  const std::string ga = "\xEA\xB0\x80";  // a three-byte syllable
  const Case cases[] = {
      {"fits", "abcdef", 6, 6, "abcdef", 6},
      {"no limit", "abcdef", 6, 0, "abcdef", 6},
      {"typed at the end", "abcdefg", 7, 6, "abcdef", 6},
      {"pasted in the middle", "ab1234cd", 6, 6, "ab12cd", 4},
      {"a syllable does not fit", "abcde" + ga, 8, 6, "abcde", 5},
      {"syllables cut between", ga + ga + ga, 9, 7, ga + ga, 6},
      {"pasted syllables mid-text", "a" + ga + ga + "b", 7, 5, "a" + ga + "b", 4},
      {"caret before the excess", "abcdefgh", 1, 6, "abcdef", 1},
      {"caret inside a character", ga + ga, 4, 4, ga, 3},
  };
  for (const Case& c : cases) {
    TextEdit e{c.text, c.caret};
    limit_text_edit(e, c.max);
    EXPECT_EQ(e.text, c.kept) << c.what;
    EXPECT_EQ(e.caret, c.kept_caret) << c.what;
  }
}

}  // namespace
}  // namespace quonvel::viewer::gui
