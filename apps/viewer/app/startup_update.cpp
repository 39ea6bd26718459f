// The program's start-up update steps: the updater decides everything; this only hands it the
// arguments after the program name and the build's update settings (none without a key).

#include "viewer/app/startup_update.h"

#include "updater/self_update.h"
#include "updater/update_check.h"

namespace quonvel::viewer::app {

void run_startup_update_steps(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  updater::run_startup_update_steps(rest, updater::build_update_settings());
}

// The periodic thread is started by the start-up steps themselves when the build has a key.
bool start_self_update_thread() { return true; }

}  // namespace quonvel::viewer::app
