#pragma once
// I/O failures of the recorder travel as std::error_code: system errors keep errno's text, and
// the few failures that are not system calls get their own codes here.

#include <filesystem>
#include <string>
#include <system_error>

namespace quonvel::recorder {

enum class RecorderErrc {
  WriteZero = 1,     // the system accepted no bytes of a write
  StructureChanged,  // a finished part no longer has the layout it was written with
  TooLarge,          // a box or sample would not fit its 32-bit size field
};

const std::error_category& recorder_category();
std::error_code make_error_code(RecorderErrc e);

inline std::error_code last_system_error() { return {errno, std::system_category()}; }

// "<path> (<error text>)", the form in which a part file's failure reaches the user.
std::string format_path_error(const std::filesystem::path& path, const std::error_code& error);

}  // namespace quonvel::recorder

template <>
struct std::is_error_code_enum<quonvel::recorder::RecorderErrc> : std::true_type {};
