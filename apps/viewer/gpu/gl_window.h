#pragma once
// The main window and its OpenGL 3.3 core context: an SDL2 window (borderless, resizable,
// hidden until the first frame places it). When the driver offers no such context the attempt
// is repeated on Mesa's software rasteriser; when that fails too the program ends with the
// graphics failure message. Main thread only.

#include <cstdio>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

struct SDL_Window;

namespace quonvel::viewer::gpu {

struct GlWindow {
  SDL_Window* window = nullptr;
  void* context = nullptr;  // SDL_GLContext
  bool software = false;    // created on the software rasteriser after a failed first try
  int swap_interval = 0;    // -1 adaptive vertical sync, 1 vertical sync, 0 none
};

struct WindowSpec {
  std::string title = "Quonvel 콘솔";
  int width = 1100, height = 720;  // logical pixels
  int min_width = 880, min_height = 560;
  bool hidden = true;
  bool borderless = true;
};

// Starts loading Mesa's GL driver (and the LLVM library its shader compiler uses) on a thread
// of its own, so the rest of the start-up runs while the loader maps and relocates them: the
// window's GLX set-up later finds them loaded. Debian installs every Mesa driver as one file
// under many names, and the loader knows a file it has loaded under another name, so the
// software driver's name serves a hardware driver too. Does nothing when the file is missing.
// Any thread; call once, before the window is made.
void start_gl_driver_preload();

// Asks the driver for vertical sync through `set` (SDL_GL_SetSwapInterval: 0 on success):
// adaptive (-1) first, then plain (1), else none (0), where the frame limiter alone paces the
// loop. Returns the interval in effect.
int choose_swap_interval(const std::function<int(int)>& set);

// One attempt; `software` first switches the process to the software rasteriser.
std::expected<GlWindow, std::string> try_gl_window(const WindowSpec& spec, bool software);

using GlAttempt = std::function<std::expected<GlWindow, std::string>(bool software)>;

// The fallback order: the default driver, then the software one (announced on `err`). Nothing
// when both fail; the failure message has then been written to `err`.
std::optional<GlWindow> open_with_fallback(const GlAttempt& attempt, std::FILE* err);

// Creates the main window or ends the process (exit code 1, after the operator pressed Enter).
GlWindow create_main_window(const WindowSpec& spec);

void destroy_gl_window(GlWindow& w);

// Prints the prompt, reads one line from standard input and exits with code 1.
[[noreturn]] void exit_on_gpu_failure();

// The prompt of exit_on_gpu_failure on given streams: prints it to `err`, reads one line from
// `in` (its content and any error ignored) and returns the exit code, 1.
int prompt_after_gpu_failure(std::FILE* err, std::istream& in);

// The start-up's path when Renderer::create fails: the failure message with `error`, then the
// prompt. Returns the exit code (1) for main to return.
int report_renderer_failure(std::string_view error, std::FILE* err, std::istream& in);

inline constexpr const char* kDeviceFailureText =
    "❌ 그래픽 장치 초기화 실패: {}\n그래픽 드라이버를 업데이트해 주세요.\n";
inline constexpr const char* kSoftwareFallbackText =
    "⚠️ GPU를 찾지 못해 소프트웨어 렌더러로 시도합니다(느릴 수 "
    "있음).\n";
inline constexpr const char* kNoAdapterText =
    "❌ 그래픽 어댑터를 찾을 수 없습니다. 이 PC는 GPU 가속(내장 그래픽 포함)이 없거나 그래픽 "
    "드라이버가 비활성화돼 있습니다.\n- 그래픽 드라이버를 설치/업데이트해 주세요.\n- 원격 "
    "데스크톱(RDP) 세션이면 콘솔에서 직접 실행해 보세요.\n";

}  // namespace quonvel::viewer::gpu
