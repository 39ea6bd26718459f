#pragma once
// Proof that a downloaded build runs on this machine before it takes the running file's place:
// the file is started with the build-stamp flag and must answer with its stamp at once. Runs on
// the thread of the update check that calls it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::updater {

// Started with exactly this one argument, the program prints its build stamp and a line feed on
// standard output and ends with 0, before it touches the display or anything else.
inline constexpr std::string_view kBuildStampFlag = "--build-stamp";

// True when `args` (the program name first) ask only for the build stamp.
bool build_stamp_asked(const std::vector<std::string>& args);
// Prints the build stamp and a line feed to standard output; the process's exit code.
int print_build_stamp();

// The stamps a new build may answer with: from the running build's (no step back) to the list's
// `issued` time (a list cannot name a build made after it).
struct StampRange {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = UINT64_MAX;
};

inline constexpr std::chrono::milliseconds kBuildCheckTimeout{20'000};

// Starts `file` with the build-stamp flag (no shell; standard input and error on /dev/null, no
// other descriptor of ours) and waits at most `timeout` for it to end. Succeeds when it ended
// with 0 and printed exactly ten digits and a line feed within `range`; otherwise the failure
// text names the file and what went wrong. A file still running at the deadline is killed.
std::expected<void, std::string> check_new_build(
    const std::filesystem::path& file, StampRange range,
    std::chrono::milliseconds timeout = kBuildCheckTimeout);

}  // namespace quonvel::updater
