#pragma once
// The start-up update steps (leftovers of an earlier update, the start-up check and relaunch)
// and the periodic "self-update" thread, which the start-up steps start when the build has a key.

#include <string>
#include <vector>

namespace quonvel::viewer::app {

// Runs before any window exists; may end the process after a relaunch.
void run_startup_update_steps(const std::vector<std::string>& args);
// Starts the detached periodic update thread; false when it could not start (not fatal).
bool start_self_update_thread();

}  // namespace quonvel::viewer::app
