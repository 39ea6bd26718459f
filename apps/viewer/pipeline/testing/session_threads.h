#pragma once
// The names of the worker threads one session pipeline starts, for tests that watch them come
// and go in /proc/self/task.

#include <string>
#include <vector>

namespace quonvel::viewer::pipeline::testing {

inline const std::vector<std::string> kSessionThreads = {
    "file-cmd-fwd", "file-reply-fwd", "file-client", "clipboard", "audio",
    "session-recv", "input-control",  "chat-sender", "send-pump"};

}  // namespace quonvel::viewer::pipeline::testing
