#pragma once
// A headless driver for GUI tests: an ImGui context with the runtime installed, a built font
// atlas but no GPU, and scripted pointer and keyboard input. Each pass returns ImGui's draw
// data, whose vertices and colours tests can inspect.

#include <imgui.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/fake_clock.h"
#include "viewer/gui/fonts.h"
#include "viewer/gui/pointer_queue.h"
#include "viewer/gui/runtime.h"
#include "viewer/gui/testing/text_recorder.h"
#include "viewer/gui/texture_store.h"

namespace quonvel::viewer::gui::testing {

// Keeps the pixels of every texture made, so tests can look at them.
class MemoryTextureStore final : public TextureStore {
 public:
  struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
  };
  Texture create_rgba(std::string name, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba) override;
  // Images of the textures still alive, by name.
  std::map<std::string, Image> live() const;
  int created() const { return created_; }

 private:
  struct Entry {
    std::weak_ptr<const TextureInfo> texture;
    Image image;
  };
  std::vector<Entry> entries_;
  int created_ = 0;
};

FontOptions latin_only_fonts();

class HeadlessGui {
 public:
  explicit HeadlessGui(ImVec2 display = ImVec2(800, 600), FontOptions fonts = latin_only_fonts());
  ~HeadlessGui();
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  void move_mouse(float x, float y);
  void mouse_down(bool down, int button = 0);
  void key(ImGuiKey key, bool down);
  void type(std::string_view utf8);
  // The window's pointer events, handed to ImGui a pass at a time the way the GUI host does
  // (from the first one on, move_mouse and mouse_down are not to be used).
  void pointer_event(const SDL_Event& event);
  bool pointer_waiting() const { return pointer_.waiting(); }
  bool pointer_button_waiting() const { return pointer_.button_waiting(); }

  // Without the host window (the session overlay draws straight over the remote picture).
  ImDrawData* bare_pass(const std::function<void()>& body);
  void bare_click(float x, float y, const std::function<void()>& body);
  // The time one pass advances the clock and ImGui's input time by (1/60 s by default).
  void set_pass_time(std::chrono::nanoseconds dt);

  // One pass: NewFrame, the theme, `body`, the layer order, Render. The text recorder starts
  // empty in each pass and keeps what the pass painted until the next one.
  ImDrawData* pass(const std::function<void()>& body);
  // A click at (x, y): a pass with the button down and one with it up; returns the second.
  void click(float x, float y, const std::function<void()>& body);

  GuiRuntime& runtime() { return runtime_; }
  MemoryTextureStore& textures() { return textures_; }
  base::testing::FakeClock& clock() { return clock_; }
  const TextRecorder& texts() const { return texts_; }
  ImGuiContext* context() { return context_; }

 private:
  ImGuiContext* context_ = nullptr;
  GuiRuntime runtime_;
  MemoryTextureStore textures_;
  base::testing::FakeClock clock_;
  TextRecorder texts_;
  std::chrono::nanoseconds pass_time_{16'667'000};
  bool pressed_ = false;  // a mouse button went down since the last pass
  bool pointer_events_ = false;
  PointerInput pointer_;
  ImDrawData* run_pass(const std::function<void()>& body, bool host_window);
};

// Whether some vertex of the draw data has exactly this colour inside the rectangle.
bool has_colour_in(const ImDrawData* data, ImU32 colour, ImVec2 min, ImVec2 max);

}  // namespace quonvel::viewer::gui::testing
