#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quonvel::viewer::app {

// The debug log that connecting, reconnecting and their outcomes write to.
inline constexpr std::string_view kConnectLog = "quonvel_viewer_connect.txt";

// What a worker reports when it could not set up its I/O runtime.
inline std::string runtime_failure(const std::string& text) {
  return fmt::format("런타임 생성 실패: {}", text);
}

}  // namespace quonvel::viewer::app
