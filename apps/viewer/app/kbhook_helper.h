#pragma once
// The keyboard helper: a second copy of the viewer, started by the viewer with one end of a
// socket pair at a known descriptor. It reports IME key presses while the viewer's window has
// the focus and, while the viewer asks for it, catches Control+V typed into other programs. It
// ends when the viewer process is gone or the link closes.

#include <cstdint>
#include <optional>

#include "viewer/app/startup.h"

namespace quonvel::viewer::app {

// The helper's record types (one datagram each on the link). The hello goes out once the key
// watch is in place: an IME key pressed after it is seen.
inline constexpr std::uint8_t kHelperRecordKey = 0;
inline constexpr std::uint8_t kHelperRecordPaste = 1;
inline constexpr std::uint8_t kHelperRecordHello = 2;
inline constexpr std::uint8_t kHelperRecordIme = 3;
// {4, flag, held, 0}: the answer to each paste-watch flag from the viewer, sent once the X server
// has taken (or dropped) the Control+V grab: `flag` is the flag applied (0 or 1), `held` whether
// the grab is in place now. A Control+V typed after a {4, 1, 1, 0} is caught.
inline constexpr std::uint8_t kHelperRecordPasteWatch = 4;

// Set (to "1") only by tests: Xvfb's only keyboard is XTest, so the helper is told to take its
// presses as typed by a person.
inline constexpr const char* kHelperXtestPhysicalEnv = "QUONVEL_TEST_KBHOOK_XTEST_PHYSICAL";

// The helper mode of the program; returns the process's exit status (always 0).
int run_kbhook_helper(const HelperArgs& args);

// Whether an IME report may go out at `server_ms` after one at `last_ms` (none yet: nullopt):
// more than 50 ms must lie between two reports. X server times wrap at 32 bits.
bool ime_report_due(std::optional<std::uint32_t> last_ms, std::uint32_t server_ms);

}  // namespace quonvel::viewer::app
