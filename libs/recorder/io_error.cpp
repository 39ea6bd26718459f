/*
 * Gives RecorderErrc its own std::error_category so recorder failures travel as std::error_code
 * beside system errors, and renders a path with an error's text. The category is one
 * function-local static, so every code from make_error_code refers to the same category object.
 */
#include "recorder/io_error.h"

#include <fmt/format.h>

namespace quonvel::recorder {
namespace {

class RecorderCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "recorder"; }
  std::string message(int code) const override {
    switch (static_cast<RecorderErrc>(code)) {
      case RecorderErrc::WriteZero:
        return "failed to write whole buffer";
      case RecorderErrc::StructureChanged:
        return "MP4 구조가 녹화 당시와 다릅니다";
      case RecorderErrc::TooLarge:
        return "data too large for an MP4 box";
    }
    // Integers outside the enum, such as 0, fall through to this text.
    return "unknown recorder error";
  }
};

}  // namespace

const std::error_category& recorder_category() {
  static const RecorderCategory category;
  return category;
}

std::error_code make_error_code(RecorderErrc e) {
  return {static_cast<int>(e), recorder_category()};
}

std::string format_path_error(const std::filesystem::path& path, const std::error_code& error) {
  return fmt::format("{} ({})", path.string(), error.message());
}

}  // namespace quonvel::recorder
