#pragma once
// A developer's timeline of the session's stream, for finding where a message waited. With
// QUONVEL_KCP_TRACE naming a folder, each process appends one line per event to
// kcp_<pid>.txt there: the monotonic clock in ms (the same clock in every process on the machine,
// so the viewer's and the PC's lines merge into one timeline), the thread's name and the event.
// Without the variable nothing is formatted or written.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quonvel::transport {

// Whether QUONVEL_KCP_TRACE was set at the first call.
bool kcp_trace_on();

// Appends one line (time and thread first) when tracing is on. Errors are ignored.
void kcp_trace_line(std::string_view text);

template <typename... Args>
void kcp_trace(fmt::format_string<Args...> format, Args&&... args) {
  if (!kcp_trace_on()) return;
  kcp_trace_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quonvel::transport
