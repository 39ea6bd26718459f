#include "viewer/gpu/gl_window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "viewer/gpu/sdl_input_method.h"

namespace quonvel::viewer::gpu {
namespace {

// The GL library loads its driver (a *_dri.so) when the first context is made and unloads it
// when the display closes. Unloaded, its code is gone from the address map, so whatever it
// allocated and kept can no longer be told apart from our own allocations by a leak report at
// exit, and a late crash inside it has no name. The driver is loaded for the program's whole
// life anyway: keep it mapped until the process ends.
void keep_gl_drivers_mapped() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.ends_with("_dri.so"))
          static_cast<std::vector<std::string>*>(out)->emplace_back(name);
        return 0;
      },
      &drivers);
  // Outside the walk: it holds the loader's lock.
  for (const std::string& name : drivers) {
    if (void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
      ::dlclose(handle);  // our reference only; the object is now never unloaded
    }
  }
}

// Where Mesa's GLX library looks for its drivers: the first folder of LIBGL_DRIVERS_PATH when
// set, else the folder it was built with.
std::string gl_driver_dir() {
  if (const char* env = std::getenv("LIBGL_DRIVERS_PATH"); env && *env) {
    const std::string_view dirs(env);
    return std::string(dirs.substr(0, dirs.find(':')));
  }
  return QUONVEL_GL_DRIVER_DIR;
}

}  // namespace

void start_gl_driver_preload() {
  std::string path = gl_driver_dir() + "/swrast_dri.so";
  // As the GLX library opens it (RTLD_NOW: every symbol bound here, not on the main thread at
  // the first call), but local: it joins the global scope when the GLX library asks for that.
  // The handle is kept: the driver stays for the process's life anyway.
  std::thread([path = std::move(path)] {
    (void)::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }).detach();
}

std::expected<GlWindow, std::string> try_gl_window(const WindowSpec& spec, bool software) {
  if (software) {
    // Mesa reads the switch when the display connection opens, so the video subsystem starts
    // over with it set.
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    SdlInputMethodScope input_method;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      return std::unexpected(fmt::format("SDL video: {}", SDL_GetError()));
    }
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (spec.hidden) flags |= SDL_WINDOW_HIDDEN;
  if (spec.borderless) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* window = SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, spec.width, spec.height, flags);
  if (!window) return std::unexpected(fmt::format("window: {}", SDL_GetError()));
  SDL_SetWindowMinimumSize(window, spec.min_width, spec.min_height);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    std::string error = fmt::format("GL 3.3 context: {}", SDL_GetError());
    SDL_DestroyWindow(window);
    return std::unexpected(std::move(error));
  }
  SDL_GL_MakeCurrent(window, context);
  keep_gl_drivers_mapped();
  // Without vertical sync a real screen tears; the frame limiter still caps the loop.
  const int interval = choose_swap_interval(SDL_GL_SetSwapInterval);
  return GlWindow{window, context, software, interval};
}

int choose_swap_interval(const std::function<int(int)>& set) {
  for (int interval : {-1, 1}) {
    if (set(interval) == 0) return interval;
  }
  (void)set(0);
  return 0;
}

std::optional<GlWindow> open_with_fallback(const GlAttempt& attempt, std::FILE* err) {
  auto first = attempt(false);
  if (first) return *first;
  std::fprintf(err, "%s", kSoftwareFallbackText);
  auto second = attempt(true);
  if (second) return *second;
  std::fprintf(err, "%s", kNoAdapterText);
  return std::nullopt;
}

GlWindow create_main_window(const WindowSpec& spec) {
  auto w =
      open_with_fallback([&spec](bool software) { return try_gl_window(spec, software); }, stderr);
  if (!w) exit_on_gpu_failure();
  return *w;
}

void destroy_gl_window(GlWindow& w) {
  if (w.context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(w.context));
  if (w.window) SDL_DestroyWindow(w.window);
  w = GlWindow{};
}

int prompt_after_gpu_failure(std::FILE* err, std::istream& in) {
  std::fprintf(err, "\n종료하려면 Enter...\n");
  std::fflush(err);
  std::string line;
  std::getline(in, line);
  return 1;
}

int report_renderer_failure(std::string_view error, std::FILE* err, std::istream& in) {
  std::fprintf(err, "%s", fmt::format(fmt::runtime(kDeviceFailureText), error).c_str());
  return prompt_after_gpu_failure(err, in);
}

void exit_on_gpu_failure() { std::exit(prompt_after_gpu_failure(stderr, std::cin)); }

}  // namespace quonvel::viewer::gpu
