#pragma once
// One agent's input events in the test service's log after a mark, and the wait for one of them:
// the real-program tests of the operator's keys and buttons read what reached the PC this way.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "agent_inputs.h"
#include "viewer_driver.h"

namespace quonvel::e2e {

// `agent`'s events after `log`'s mark.
inline std::vector<std::string> agent_events_since(const LogCursor& log, const std::string& agent) {
  return events_of(inputs_in(log.text()), agent);
}

// Waits until `agent` has logged `event` `n` times after `log`'s mark; its events then.
inline std::vector<std::string> wait_agent_event(const LogCursor& log, const std::string& agent,
                                                 const std::string& event, int n,
                                                 std::chrono::milliseconds limit) {
  std::vector<std::string> events;
  eventually(
      [&] {
        events = agent_events_since(log, agent);
        return std::count(events.begin(), events.end(), event) >= n;
      },
      limit);
  return events;
}

}  // namespace quonvel::e2e
