#pragma once
// When update checks run and what becomes of their results: the leftovers of an earlier update
// are deleted at start-up, one check runs before the program starts (a newer build is started
// in place of this process), and a detached "self-update" thread checks again every six hours.
// Every result goes to the update log; nothing reaches the user interface.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "updater/update_check.h"

namespace quonvel::updater {

inline constexpr std::chrono::seconds kUpdatePeriod{21'600};
inline constexpr std::string_view kUpdatedFlag = "--updated";

// True when QUONVEL_NO_UPDATE is in the environment, whatever its value (empty included).
bool updates_disabled();

// Deletes, beside the executable, its ".new", its ".old" followed by zero or more ASCII digits,
// and "update.json.tmp". Entries are unlinked, never followed; failures are ignored.
void delete_update_leftovers(const std::filesystem::path& exe_path);

// The arguments without every exact "--updated", in their order.
std::vector<std::string> skip_updated_flag(const std::vector<std::string>& args);

// The start-up steps, on the main thread before the event loop: record the executable's path,
// delete leftovers, run the start-up check unless switched off or "--updated" is among `args`
// (the arguments after the program name), and start the periodic thread. Without `settings`
// (a build without key) no check runs and no thread starts. After an installed update the new
// build is started with the arguments and "--updated", and this process exits with 0; when it
// cannot be started, the running build is put back in its place and this process goes on.
void run_startup_update_steps(const std::vector<std::string>& args,
                              const std::optional<UpdateSettings>& settings,
                              std::chrono::milliseconds period = kUpdatePeriod);

// The "self-update" thread's body: sleeps `period`, checks, logs; forever.
[[noreturn]] void periodic_update_check(UpdateSettings settings, std::chrono::milliseconds period);

// The executable's path as /proc/self/exe names it; none when it cannot be read or the file has
// gone (" (deleted)").
std::optional<std::filesystem::path> read_own_exe_path();

}  // namespace quonvel::updater
