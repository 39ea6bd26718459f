#include "viewer/pipeline/picture_pacing.h"

#include <gtest/gtest.h>

namespace quonvel::viewer::pipeline {
namespace {

using namespace std::chrono_literals;

// Behind, a changed view waits three drawings' time after the last drawn one, within the bounds;
// caught up (or nothing drawn yet), it is drawn at once.
TEST(PicturePacing, AChangeWithANewerPictureBehindItWaitsThreeDrawingsWithinTheBounds) {
  const PaceClock::time_point now{100s};
  struct Case {
    const char* what;
    bool catching_up;
    std::optional<PaceClock::duration> since_drawn;  // none: nothing drawn yet
    PaceClock::duration drawing_took;
    bool draws;
  };
  const Case cases[] = {
      {"caught up, drawn just now", false, 0ms, 80ms, true},
      {"caught up, nothing drawn yet", false, std::nullopt, 80ms, true},
      {"behind, nothing drawn yet", true, std::nullopt, 80ms, true},
      {"behind, drawn just now", true, 0ms, 5ms, false},
      {"behind, quick drawings: the shortest wait less a moment", true, 99ms, 5ms, false},
      {"behind, quick drawings: the shortest wait", true, 100ms, 5ms, true},
      {"behind, 50 ms drawings: three of them less a moment", true, 149ms, 50ms, false},
      {"behind, 50 ms drawings: three of them", true, 150ms, 50ms, true},
      {"behind, slow drawings: the longest wait less a moment", true, 199ms, 300ms, false},
      {"behind, slow drawings: the longest wait", true, 200ms, 300ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PaceClock::time_point> last;
    if (c.since_drawn) last = now - *c.since_drawn;
    EXPECT_EQ(draw_changed_view(c.catching_up, last, c.drawing_took, now), c.draws);
  }
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
