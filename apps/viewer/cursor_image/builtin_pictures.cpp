/*
 * Maps a pointer shape id to one of eleven fixed text pictures and its hotspot. Ids 1 to 10 each
 * pick their own table, and every other id, 0 included, gets kArrow. The tables are read by
 * builtin_cursor_image, which turns each character into one pixel, so a picture's width is its
 * longest row and its hotspot is a column and row inside it. The rows live in constexpr arrays of
 * string views, so the span handed out points at static storage and stays valid for the whole
 * program.
 */
#include "viewer/cursor_image/builtin_pictures.h"

namespace quonvel::viewer::cursors {

namespace {

// 'O' opaque black, 'X' opaque white, anything else transparent.
constexpr std::string_view kText[] = {
    "OOO OOO", "OXXOXXO", "OOOXOOO", "  OXO  ", "  OXO  ", "  OXO  ",
    "  OXO  ", "  OXO  ", "OOOXOOO", "OXXOXXO", "OOO OOO",
};

constexpr std::string_view kHand[] = {
    "     OO     ", "    OXXO    ", "    OXXO    ", "    OXXO    ", "    OXXOOOOO", "    OXXOXXXO",
    "OOO OXXXXXXO", "OXXOOXXXXXXO", "OXXXOXXXXXXO", " OXXXXXXXXXO", " OXXXXXXXXXO", "  OXXXXXXXXO",
    "  OXXXXXXXO ", "   OXXXXXXO ", "   OXXXXXO  ", "   OOOOOOO  ",
};

// There are 11 rows of 21 characters, so the hotspot (10, 5) given below is the middle column of
// the middle row.
constexpr std::string_view kWestEast[] = {
    "    OOO       OOO    ", "   OOXO       OXOO   ", "  OOXXO       OXXOO  ",
    " OOXXXO       OXXXOO ", "OOXXXXOOOOOOOOOXXXXOO", "OXXXXXXXXXXXXXXXXXXXO",
    "OOXXXXOOOOOOOOOXXXXOO", " OOXXXO       OXXXOO ", "  OOXXO       OXXOO  ",
    "   OOXO       OXOO   ", "    OOO       OOO    ",
};

// 21 rows of 11 characters, so the hotspot (5, 10) below is again the exact centre cell.
constexpr std::string_view kNorthSouth[] = {
    "    OOO    ", "   OOXOO   ", "  OOXXXOO  ", " OOXXXXXOO ", "OOXXXXXXXOO", "OXXXXXXXXXO",
    "OOOOOXOOOOO", "    OXO    ", "    OXO    ", "    OXO    ", "    OXO    ", "    OXO    ",
    "    OXO    ", "    OXO    ", "OOOOOXOOOOO", "OXXXXXXXXXO", "OOXXXXXXXOO", " OOXXXXXOO ",
    "  OOXXXOO  ", "   OOXOO   ", "    OOO    ",
};

constexpr std::string_view kNwSe[] = {
    "OOOOOOOO         ", "OXXXXXXO         ", "OXXXXXOO         ", "OXXXXOO          ",
    "OXXXXOO          ", "OXXOOXOO         ", "OXOOOOXOO        ", "OOO  OOXOO  OOO  ",
    "      OOXOOOOXO  ", "       OOXOOXXO  ", "        OOXXXXO  ", "        OOXXXXO  ",
    "       OOXXXXXO  ", "       OXXXXXXO  ", "       OOOOOOOO  ",
};

constexpr std::string_view kNeSw[] = {
    "       OOOOOOOO ", "       OXXXXXXO ", "       OOXXXXXO ", "        OOXXXXO ",
    "        OOXXXXO ", "       OOXOOXXO ", "      OOXOOOOXO ", "OOO  OOXOO  OOO ",
    "OXOOOOXOO       ", "OXXOOXOO        ", "OXXXXOO         ", "OXXXXOO         ",
    "OXXXXXOO        ", "OXXXXXXO        ", "OOOOOOOO        ",
};

constexpr std::string_view kMove[] = {
    "     OOO     ", "    OOXOO    ", "   OOXXXOO   ", "  OOXXXXXOO  ", " OOXOOXOOXOO ",
    "OOXXOOXOOXXOO", "OXXXXXXXXXXXO", "OOXXOOXOOXXOO", " OOXOOXOOXOO ", "  OOXXXXXOO  ",
    "   OOXXXOO   ", "    OOXOO    ", "     OOO     ",
};

constexpr std::string_view kWait[] = {
    "OOOOOOOOO", "OXXXXXXXO", "OOXXXXXOO", " OOXXXOO ", "  OOXOO  ",
    " OOXXXOO ", "OOXXXXXOO", "OXXXXXXXO", "OOOOOOOOO",
};

constexpr std::string_view kNotAllowed[] = {
    "    OOO    ", "  OOOXOOO  ", " OOXXXXXOO ", " OXXOOOXXO ", "OOXOXOOOXOO", "OXXOOXOOXXO",
    "OOXOOOXOXOO", " OXXOOOXXO ", " OOXXXXXOO ", "  OOOXOOO  ", "    OOO    ",
};

constexpr std::string_view kCross[] = {
    "    OOO    ", "    OXO    ", "    OXO    ", "    OXO    ", "OOOOOXOOOOO", "OXXXXXXXXXO",
    "OOOOOXOOOOO", "    OXO    ", "    OXO    ", "    OXO    ", "    OOO    ",
};

// The hotspot (0, 0) is the top-left cell, the single 'O' that starts the first row.
constexpr std::string_view kArrow[] = {
    "O                 ", "OO                ", "OXO               ", "OXXO              ",
    "OXXXO             ", "OXXXXO            ", "OXXXXXO           ", "OXXXXXXO          ",
    "OXXXXXXXO         ", "OXXXXXXXXO        ", "OXXXXXXXXXO       ", "OXXXXXXXXXXO      ",
    "OXXXXXXXXXXXO     ", "OXXXXXXXXXXXXO    ", "OXXXXXXXXXXXXXO   ", "OXXXXXXXXXXXXXXO  ",
    "OXXXXXXXXXXXXXXXO ", "OXXXXXXXOOOOOOOOOO", "OXXXOXXXO         ", "OXXO OXXXO        ",
    "OOO   OOO         ",
};

}  // namespace

BuiltinPicture builtin_picture(std::uint8_t shape) {
  switch (shape) {
    case 1:
      return {kText, 3, 5};
    case 2:
      // Column 5 of row 0 is the left one of the two 'O' cells in the top row.
      return {kHand, 5, 0};
    case 3:
      return {kWestEast, 10, 5};
    case 4:
      return {kNorthSouth, 5, 10};
    case 5:
      // Row 7, column 7 is an 'X' cell in the crossing row of both diagonal pictures, which are 17
      // and 16 characters wide and 15 rows tall.
      return {kNwSe, 7, 7};
    case 6:
      return {kNeSw, 7, 7};
    case 7:
      return {kMove, 6, 6};
    case 8:
      return {kWait, 4, 4};
    case 9:
      return {kNotAllowed, 5, 5};
    case 10:
      return {kCross, 5, 5};
    // Id 0 and every id above 10 get the arrow, the same fallback that theme_cursor_names and
    // local_system_cursor use.
    default:
      return {kArrow, 0, 0};
  }
}

}  // namespace quonvel::viewer::cursors
