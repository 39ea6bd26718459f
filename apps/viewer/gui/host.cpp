#include "viewer/gui/host.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "viewer/gpu/frame_math.h"
#include "viewer/gpu/sdl_input_method.h"
#include "viewer/gui/chat_edit.h"
#include "viewer/gui/ibus_link.h"
#include "viewer/gui/ui_map.h"
#include "viewer/gui/window_keys.h"

namespace quonvel::viewer::gui {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

}  // namespace

std::expected<std::unique_ptr<GuiHost>, std::string> GuiHost::create(HostOptions options) {
  std::unique_ptr<GuiHost> host(new GuiHost());
  const auto t0 = Clock::now();
  // The atlas (read from the cache, or baked) is made on a thread of its own while the window
  // and its GL context come up: loading the GL driver takes longer than either. No ImGui context
  // is made until the thread is done, so ImGui's allocation counters see one thread at a time.
  // The fonts are baked at the window's scale.
  options.fonts.scale = static_cast<float>(options.scale > 0 ? options.scale : 1.0);
  const std::shared_ptr<FontPreload> preloaded = std::move(options.preloaded_fonts);
  std::shared_ptr<FontPreload> fonts = preloaded;
  if (!fonts || fonts->taken() || fonts->options() != options.fonts) {
    fonts = std::make_shared<FontPreload>(options.fonts);
  }
  // Sizes in logical pixels become the window's own.
  host->scale_ = options.scale > 0 ? options.scale : 1.0;
  const auto scaled = [s = host->scale_](int v) { return static_cast<int>(std::lround(v * s)); };
  options.window.width = scaled(options.window.width);
  options.window.height = scaled(options.window.height);
  options.window.min_width = scaled(options.window.min_width);
  options.window.min_height = scaled(options.window.min_height);
  set_ime_scale(static_cast<float>(host->scale_));
  ui_map_set_window_scale(static_cast<float>(host->scale_));
  if (options.exit_on_failure) {
    host->window_ = gpu::create_main_window(options.window);
  } else {
    auto w = gpu::open_with_fallback(
        [&](bool software) { return gpu::try_gl_window(options.window, software); }, stderr);
    if (!w) return std::unexpected("no OpenGL 3.3 context");
    host->window_ = *w;
  }
  const auto window_ms = since(t0);
  // The input method, where the program talks to it itself: its answers wake the main loop.
  if (gpu::own_input_method()) {
    watch_window_keys();
    host->ime_link_ = connect_ibus([] {
      SDL_Event e{};
      e.type = SDL_USEREVENT;
      (void)SDL_PushEvent(&e);
    });
    if (host->ime_link_) {
      host->front_ = std::make_unique<ImeFront>(host->ime_link_.get(), window_key_of);
    }
  }

  const auto t1 = Clock::now();
  LoadedFonts loaded = fonts->take();
  // A load started for other fonts ends before the ImGui context exists; its atlas is dropped.
  if (preloaded && preloaded != fonts && !preloaded->taken()) (void)preloaded->take();
  const auto waited_ms = since(t1);
  if (!loaded.ok) return std::unexpected("font atlas");
  host->font_build_time_ = loaded.took;
  host->fonts_preloaded_ = fonts == preloaded;
  host->runtime_.fonts = std::move(loaded.set);
  // The context owns the atlas from here on, as it does one it made itself.
  host->context_ = ImGui::CreateContext(loaded.atlas.release());
  host->context_->FontAtlasOwnedByContext = true;
  ImGui::SetCurrentContext(host->context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // window placement is the program's, not ImGui's
  io.ImeSetInputScreenPosFn = report_ime_caret;
  std::fprintf(stdout, "[gui] window scale %g\n", host->scale_);
  std::fprintf(stdout, "[gui] fonts %d x %d %s in %lld ms\n", io.Fonts->TexWidth,
               io.Fonts->TexHeight, host->runtime_.fonts.from_cache() ? "cached" : "baked",
               static_cast<long long>(host->font_build_time_.count()));

  const auto t2 = Clock::now();
  int w = 0, h = 0;
  SDL_GetWindowSize(host->window_.window, &w, &h);
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(host->window_.window, &dw, &dh);
  const double scale = host->scale_ * (w > 0 ? static_cast<double>(dw) / w : 1.0);
  auto renderer = gpu::Renderer::create(
      host->window_.window, gpu::initial_surface_size(dw, dh, scale), std::move(options.cursors));
  if (!renderer) return std::unexpected(renderer.error());
  host->renderer_ = std::move(*renderer);
  host->sdl_backend_ = ImGui_ImplSDL2_InitForOpenGL(host->window_.window, host->window_.context);
  host->textures_ = make_gl_texture_store();
  host->runtime_.textures = host->textures_.get();
  install_runtime(&host->runtime_);
  std::fprintf(stdout,
               "[startup] window and GL context %lld ms, then fonts (%s) waited for %lld ms, "
               "renderer and GUI backend %lld ms\n",
               static_cast<long long>(window_ms.count()),
               host->fonts_preloaded_ ? "loading since the program started" : "loaded here",
               static_cast<long long>(waited_ms.count()),
               static_cast<long long>(since(t2).count()));
  return host;
}

GuiHost::~GuiHost() {
  front_.reset();
  ime_link_.reset();
  if (gpu::own_input_method()) stop_watching_window_keys();
  if (context_) ImGui::SetCurrentContext(context_);
  renderer_.reset();  // shuts the GL backend down while the context lives
  if (sdl_backend_) ImGui_ImplSDL2_Shutdown();
  textures_.reset();
  if (context_) ImGui::DestroyContext(context_);
  gpu::destroy_gl_window(window_);
}

bool GuiHost::hand_over(const SDL_Event& event) {
  // Every event reaches the pointer queue, also those the input method held back a while.
  pointer_.push(event);
  return hand_to_imgui(event, runtime_.chat_edit);
}

void GuiHost::through_front(const SDL_Event* event, std::vector<SDL_Event>& now) {
  const auto t = runtime_.clock->steady_now();
  std::vector<SDL_Event> fronted;
  if (front_) {
    // Keys go to the input method while a text field has them and the window the keyboard.
    front_->set_active(SDL_IsTextInputActive() && SDL_GetKeyboardFocus() == window_.window,
                       fronted);
    front_->poll(t, fronted);
    if (const auto caret = input_method_caret(); caret && front_->active()) {
      int x = 0, y = 0;
      SDL_GetWindowPosition(window_.window, &x, &y);
      front_->set_cursor(SDL_Rect{caret->x + x, caret->y + y, caret->w, caret->h});
    }
    if (event) front_->push(*event, t, fronted);
  } else if (event) {
    fronted.push_back(*event);
  }
  for (const SDL_Event& e : fronted) {
    ime_.set_pointer_busy(pointer_.button_waiting());
    ime_.push(e, t, now);
  }
}

bool GuiHost::process_event(const SDL_Event& event) {
  ImGui::SetCurrentContext(context_);
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
      event.window.windowID == SDL_GetWindowID(window_.window)) {
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window_.window, &dw, &dh);
    if (dw > 0 && dh > 0) {
      renderer_->resize_surface(static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh));
    }
  }
  // The input method's composition holds keys and texts back; the chat box's keys (send,
  // close, select all) are taken before ImGui sees them.
  std::vector<SDL_Event> now;
  through_front(&event, now);
  bool taken = now.empty();
  for (const SDL_Event& e : now) taken |= hand_over(e);
  const ImGuiIO& io = ImGui::GetIO();
  return taken || io.WantCaptureMouse || io.WantCaptureKeyboard;
}

void GuiHost::begin_frame() {
  ImGui::SetCurrentContext(context_);
  renderer_->begin_gui_frame();
  std::vector<SDL_Event> now;
  // Text input stopped (no field wants text): a composition left over goes away.
  through_front(nullptr, now);
  ime_.set_pointer_busy(pointer_.button_waiting());
  if (!SDL_IsTextInputActive() && !ime_.composition().empty()) ime_.reset(now);
  ime_.begin_pass(runtime_.clock->steady_now(), now);
  for (const SDL_Event& e : now) hand_over(e);
  ImGui_ImplSDL2_NewFrame();
  // The pointer where the window's own events last placed it. The backend takes SDL's global
  // pointer state, which under X11 is refreshed only by raw device motion: a pointer warped
  // onto a control and clicked there (xdotool, remote-control tools) was seen where it had been.
  // The buttons, too, come from the window's events, one change of each a pass.
  const PointerQueue::Pass pointer = pointer_.begin_pass();
  runtime_.input_waiting = ime_.waiting() || pointer_.waiting();
  ImGuiIO& io = ImGui::GetIO();
  if (SDL_GetMouseFocus() == window_.window) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = pointer.pos.value_or(ImVec2(static_cast<float>(x), static_cast<float>(y)));
  }
  // The backend measured the window and the pointer in window pixels; the GUI lays out in
  // points, and the renderer draws each point as `scale_` pixels.
  if (scale_ != 1.0) {
    const float s = static_cast<float>(scale_);
    io.DisplaySize = ImVec2(io.DisplaySize.x / s, io.DisplaySize.y / s);
    io.DisplayFramebufferScale =
        ImVec2(io.DisplayFramebufferScale.x * s, io.DisplayFramebufferScale.y * s);
    if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2) {
      io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
    }
  }
  ImGui::NewFrame();
  begin_pass();
}

ImDrawData* GuiHost::end_frame() {
  // The composition at the caret, in the active field's size (the chat box's is 16 px).
  const bool chat = runtime_.chat_edit && chat_edit_has_focus(*runtime_.chat_edit);
  const float size = chat ? 16.0f : ImGui::GetFontSize();
  set_ime_line_height(size);
  draw_ime_composition(ime_.composition(), size);
  end_pass();
  focus_moving_ = keyboard_focus_moving();
  const ImGuiIO& io = ImGui::GetIO();
  mouse_changed_ = false;
  for (int b = 0; b < 3; ++b) mouse_changed_ |= io.MouseClicked[b] || io.MouseReleased[b];
  ImGui::Render();
  // ImGui tells its io of a text field taken or let go in a pass only as the next pass starts;
  // it is told now, so what is read between the passes is what this pass left.
  ImGui::GetIO().WantTextInput = ImGui::GetCurrentContext()->WantTextInputNextFrame == 1;
  pointer_.end_pass();
  // The events that waited for this pass go to ImGui for the next one.
  std::vector<SDL_Event> now;
  ime_.set_pointer_busy(pointer_.button_waiting());
  ime_.end_pass(now);
  for (const SDL_Event& e : now) hand_over(e);
  if (!now.empty() || ime_.waiting()) runtime_.repaint.request_repaint();
  if (ime_.awaiting_commit()) runtime_.repaint.request_repaint_after(ImeEvents::kCommitWait);
  return ImGui::GetDrawData();
}

}  // namespace quonvel::viewer::gui
