/*
 * Decides whether a changed view is drawn now: at once unless behind with an earlier drawing,
 * otherwise only after three drawings' time within the bounds.
 */
#include "viewer/pipeline/picture_pacing.h"

#include <algorithm>

namespace quonvel::viewer::pipeline {

bool draw_changed_view(bool catching_up, std::optional<PaceClock::time_point> last_drawn,
                       PaceClock::duration drawing_took, PaceClock::time_point now) {
  if (!catching_up || !last_drawn) return true;
  // For example, 50 ms drawings wait 150 ms, 5 ms ones 100 ms, and 300 ms ones 200 ms.
  const PaceClock::duration wait = std::clamp<PaceClock::duration>(
      3 * drawing_took, kShortestWaitWhileBehind, kLongestWaitWhileBehind);
  return now - *last_drawn >= wait;
}

}  // namespace quonvel::viewer::pipeline
