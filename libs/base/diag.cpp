/*
 * Writes the panic report and the debug logs into the private temporary folder. The terminate hook
 * turns the pending exception into a report, appends a backtrace and then aborts.
 */
#include "base/diag.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/paths.h"

namespace quonvel::base {
namespace {

// Captures at most 64 frames. If `backtrace_symbols` returns null, each frame prints as "?" so the
// frame count still shows.
std::string backtrace_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out = "backtrace:\n";
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += names != nullptr ? names[i] : "?";
    out += '\n';
  }
  // `free` on null does nothing, so the failed-symbols case needs no separate branch.
  std::free(names);
  return out;
}

}  // namespace

void write_panic_file(std::string_view report) noexcept {
  try {
    std::string text = fmt::format("{}\n{}", report, backtrace_text());
    (void)write_private_file(private_temp_dir() / kPanicFileName, text, WriteMode::Truncate);
  } catch (...) {
  }
}

void install_panic_hook() {
  std::set_terminate([] {
    std::string report = "terminate called";
    // Rethrows the pending exception only to read its `what()`; with no exception pending, the
    // report stays "terminate called".
    if (auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        report = fmt::format("terminate called after an exception: {}", e.what());
      } catch (...) {
        report = "terminate called after an unknown exception";
      }
    }
    write_panic_file(report);
    // A terminate handler must not return, so the process ends here right after the file is
    // written.
    std::abort();
  });
}

bool debug_log_enabled() {
  // A static local is read once, so setting the variable after the first call changes nothing.
  static const bool enabled = std::getenv("QUONVEL_DEBUG_LOG") != nullptr;
  return enabled;
}

void debug_log_write(std::string_view file_name, std::string_view bytes) noexcept {
  if (!debug_log_enabled()) return;
  try {
    // Renamed over, so that a reader polling the log (the UI map) never sees it cut short.
    (void)replace_file_atomically(private_temp_dir() / file_name, bytes, /*flush_to_disk=*/false);
  } catch (...) {
  }
}

void debug_log_line(std::string_view file_name, std::string_view text) noexcept {
  if (!debug_log_enabled()) return;
  try {
    std::string line(text);
    // Append mode, unlike `debug_log_write`, so each call adds one line and keeps the earlier
    // ones.
    line += '\n';
    (void)write_private_file(private_temp_dir() / file_name, line, WriteMode::Append);
  } catch (...) {
  }
}

}  // namespace quonvel::base
