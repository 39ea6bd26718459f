// Stand-in until the self-update part lands: no leftovers removed, no check, no thread.

#include "viewer/app/startup_update.h"

namespace quonvel::viewer::app {

void run_startup_update_steps(const std::vector<std::string>& /*args*/) {}
bool start_self_update_thread() { return true; }

}  // namespace quonvel::viewer::app
