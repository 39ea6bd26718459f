#pragma once
// The toolbar's screenshot: the session's latest picture saved as an 8-bit RGB PNG in the
// user's Pictures folder, sub-folder "quonvel", named by the local time. An existing file is
// never replaced: a name already taken gets " (2)", " (3)"... before ".png".

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/local_drives.h"

namespace quonvel::viewer::app {

class App;

// NV12 (luma plane, then interleaved U,V) to packed RGB with the BT.601 full-range formula;
// empty when the bytes cannot hold a width x height picture.
std::vector<std::uint8_t> nv12_to_rgb(std::span<const std::uint8_t> nv12, std::uint32_t width,
                                      std::uint32_t height);

// The Pictures folder (else $HOME/Pictures, else ".") with "quonvel" under it.
std::filesystem::path screenshot_folder(const platform::EnvGetter& env);

// "2026-09-10 14-30-12" of a local time.
std::string screenshot_stem(const std::tm& local);

// Writes the picture as a new file in `folder` (created with its parents); the path written.
// The error says what failed; a file left half-written by a failed encode is removed.
struct ScreenshotError {
  enum class Kind { Folder, Write } kind;
  std::string text;
};
std::expected<std::filesystem::path, ScreenshotError> save_screenshot(
    const std::filesystem::path& folder, const std::string& stem, std::span<const std::uint8_t> rgb,
    std::uint32_t width, std::uint32_t height);

// The whole request: the picture, the folder, the file, the toast and the console line.
void take_screenshot(App& app);

}  // namespace quonvel::viewer::app
