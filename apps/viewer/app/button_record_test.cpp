/*
 * Drives one ButtonRecord through a table of steps in order, because each step relies on the state
 * the earlier ones left behind. Turn steps ask kept_releases which releases to hand on at a given
 * time. Press steps ask press_seen what repair a press needs. LibraryRelease steps ask
 * library_release whether the library's own release goes through. SCOPED_TRACE tags any failure
 * with the step's text, so a mismatch names the step in the run.
 */
#include "viewer/app/button_record.h"

#include <gtest/gtest.h>

namespace quonvel::viewer::app {
namespace {

// Single bits, so a mask such as kRight | kMiddle is checked as one value against what
// kept_releases returns.
constexpr std::uint32_t kLeft = 1, kMiddle = 2, kRight = 4;
// Step times are written as offsets from the record's own settle wait, so the table holds whatever
// value it has.
constexpr std::uint64_t kSettle = ButtonRecord::kSettleMs;

// A run of what the window library holds, what the pointer has and the presses the window system
// reports, against what the record hands on: each release the window never got exactly once,
// none that is only on its way, and each press the library would drop as a repeat.
TEST(ButtonRecord, HandsOnEachMissedReleaseOnceAndEachDroppedPress) {
  struct Step {
    const char* what;
    enum { Turn, Press, LibraryRelease } kind;
    std::uint64_t at_ms;
    // library is the mask the window library holds down. real_or_button is the pointer's mask for
    // a Turn and the single button for a Press or LibraryRelease.
    std::uint32_t library, real_or_button;
    // Compared with kept_releases' result; 0 means nothing is handed on this turn.
    std::uint32_t kept;                // Turn: the releases handed on
    // Compared whole with press_seen's result; {} is the repair of a press that needs nothing.
    ButtonRecord::PressRepair repair;  // Press
    bool passes;                       // LibraryRelease: the library's own goes through
  };
  // Worked trace: the left release first seen up at 100 gives 0 at 100 + kSettle - 1 and kLeft at
  // 100 + kSettle. At 300 it gives 0 again because it was already handed on. The right and middle
  // buttons each wait from their own first sighting (400 and 420).
  const Step steps[] = {
      {"the library and the pointer agree: nothing", Step::Turn, 0, kLeft, kLeft, 0, {}, false},
      {"the pointer shows the left up: its release may be on its way",
       Step::Turn,
       10,
       kLeft,
       0,
       0,
       {},
       false},
      {"and it was: the library read it", Step::LibraryRelease, 20, kLeft, kLeft, 0, {}, true},
      {"the library has it up too: nothing", Step::Turn, 30, 0, 0, 0, {}, false},
      {"a move kept the left release: seen once", Step::Turn, 100, kLeft, 0, 0, {}, false},
      {"not yet settled", Step::Turn, 100 + kSettle - 1, kLeft, 0, 0, {}, false},
      {"settled: handed on", Step::Turn, 100 + kSettle, kLeft, 0, kLeft, {}, false},
      {"asked again: not twice", Step::Turn, 300, kLeft, 0, 0, {}, false},
      {"the next press, dropped by the library: handed on alone",
       Step::Press,
       310,
       kLeft,
       kLeft,
       0,
       {false, true},
       false},
      {"its release, the library's own, goes through",
       Step::LibraryRelease,
       320,
       kLeft,
       kLeft,
       0,
       {},
       true},
      {"a press of a button the library has up is its own",
       Step::Press,
       330,
       0,
       kRight,
       0,
       {},
       false},
      {"a minimise kept the right release, then a press at once: release first",
       Step::Press,
       340,
       kRight,
       kRight,
       0,
       {true, true},
       false},
      {"the right release seen up", Step::Turn, 400, kRight, 0, 0, {}, false},
      {"a second button shows up later: its own wait",
       Step::Turn,
       420,
       kRight | kMiddle,
       kLeft,
       0,
       {},
       false},
      {"the first has settled, the second not: none yet",
       Step::Turn,
       400 + kSettle,
       kRight | kMiddle,
       0,
       0,
       {},
       false},
      {"both settled", Step::Turn, 420 + kSettle, kRight | kMiddle, 0, kRight | kMiddle, {}, false},
      {"the right release the library gets late: not given twice",
       Step::LibraryRelease,
       600,
       kRight,
       kRight,
       0,
       {},
       false},
      {"the library let go of all: forgotten", Step::Turn, 700, 0, 0, 0, {}, false},
  };
  // One record for the whole table: a step's expected value holds only after the steps before it
  // ran.
  ButtonRecord record;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.kind) {
      case Step::Turn:
        EXPECT_EQ(record.kept_releases(s.library, s.real_or_button, s.at_ms), s.kept);
        break;
      case Step::Press:
        EXPECT_EQ(record.press_seen(s.real_or_button, s.library), s.repair);
        break;
      case Step::LibraryRelease:
        EXPECT_EQ(record.library_release(s.real_or_button), s.passes);
        break;
    }
  }
}

}  // namespace
}  // namespace quonvel::viewer::app
