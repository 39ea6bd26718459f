#pragma once
// The failure of a decoder operation. The text is what the logs show: a fixed prefix naming the
// step ("decoder ProcessInput: ", "no decoder MFT", ...) and the library's own explanation.

#include <string>

#include <fmt/format.h>

namespace quonvel::codec {

struct DecoderError {
  std::string text;
  const std::string& message() const { return text; }
};

}  // namespace quonvel::codec

template <>
struct fmt::formatter<quonvel::codec::DecoderError> : fmt::formatter<std::string_view> {
  auto format(const quonvel::codec::DecoderError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
