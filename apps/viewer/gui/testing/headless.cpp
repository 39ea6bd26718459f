/*
 * Implements the headless test harness. MemoryTextureStore keeps a copy of every texture's pixels
 * and hands out made-up ids counting from 1. HeadlessGui owns an ImGui context whose runtime
 * points at its own fake clock, memory texture store and text recorder. Each pass advances the
 * clock, empties the recorder, applies queued pointer input or a pending press, then runs
 * NewFrame, begin_pass, the body, end_pass and Render. Methods that touch ImGui state select this
 * context first, because ImGui keeps one current context for the whole process.
 */
#include "viewer/gui/testing/headless.h"

#include <chrono>
#include <utility>

#include "viewer/gui/host.h"
#include "viewer/gui/theme.h"

namespace quonvel::viewer::gui::testing {

Texture MemoryTextureStore::create_rgba(std::string name, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba) {
  // The product is taken in 64 bits: 65536 × 65536 × 4 is 2^34, which wraps to 0 in 32 bits and
  // would pass against an empty span.
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::uint64_t>(width) * height * 4) {
    return nullptr;
  }
  ++created_;
  // The id is the running count, so the first texture gets 1 and no texture gets a null id.
  auto info = std::make_shared<const TextureInfo>(TextureInfo{
      std::move(name), reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created_)), width,
      height});
  // Only a weak_ptr is kept, so the store never keeps a texture alive; live() shows only those a
  // holder still has.
  entries_.push_back({info, Image{width, height, {rgba.begin(), rgba.end()}}});
  return info;
}

std::map<std::string, MemoryTextureStore::Image> MemoryTextureStore::live() const {
  std::map<std::string, Image> out;
  for (const auto& e : entries_) {
    // Two live textures with the same name leave the later entry's image in the map.
    if (auto t = e.texture.lock()) out[t->name] = e.image;
  }
  return out;
}

FontOptions latin_only_fonts() {
  FontOptions o;
  o.full_korean = false;
  o.sizes = {12.0f, 12.5f, 13.0f, 16.0f};
  return o;
}

HeadlessGui::HeadlessGui(ImVec2 display, FontOptions fonts) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // With no ini file, ImGui neither reads nor writes window settings between tests.
  io.IniFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  // An identity key map lets key() index KeysDown by the ImGuiKey value itself.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  // The runtime holds raw pointers to these members; HeadlessGui cannot be copied, so they stay
  // valid for its whole life.
  runtime_.clock = &clock_;
  runtime_.textures = &textures_;
  runtime_.fonts.load(*io.Fonts, fonts, stderr);
  // No GPU uploads the atlas, so it gets a fixed non-null id for draw commands to carry.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0xF0F0)));
  runtime_.text_sink = &texts_;
  install_runtime(&runtime_);
}

HeadlessGui::~HeadlessGui() { ImGui::DestroyContext(context_); }

void HeadlessGui::move_mouse(float x, float y) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = ImVec2(x, y);
}

void HeadlessGui::mouse_down(bool down, int button) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Latches only a press edge: down while the button is already down sets nothing. The flag stays
  // set until the next pass consumes it.
  pressed_ = pressed_ || (down && !io.MouseDown[button]);
  io.MouseDown[button] = down;
}

void HeadlessGui::key(ImGuiKey key, bool down) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().KeysDown[key] = down;
}

void HeadlessGui::type(std::string_view utf8) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

void HeadlessGui::pointer_event(const SDL_Event& event) {
  pointer_events_ = true;
  pointer_.push(event);
}

void HeadlessGui::set_pass_time(std::chrono::nanoseconds dt) { pass_time_ = dt; }

ImDrawData* HeadlessGui::run_pass(const std::function<void()>& body, bool host_window) {
  ImGui::SetCurrentContext(context_);
  clock_.advance(pass_time_);
  // With the default 16'667'000 ns this is about 0.016667 s.
  ImGui::GetIO().DeltaTime = std::chrono::duration<float>(pass_time_).count();
  texts_.clear();
  // As the GUI host does.
  if (pointer_events_) {
    const PointerQueue::Pass pointer = pointer_.begin_pass();
    if (pointer.pos) ImGui::GetIO().MousePos = *pointer.pos;
  } else if (std::exchange(pressed_, false)) {
    click_cancels_focus_request();
  }
  ImGui::NewFrame();
  begin_pass();
  if (host_window) {
    // One full-screen host window stands for the screen's central panel.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##screen", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
    // The host window is registered as the background layer, so areas drawn with later orders sort
    // above it.
    runtime_.layers.add_current(LayerOrder::Background);
    body();
    ImGui::End();
  } else {
    body();
  }
  end_pass();
  ImGui::Render();
  // The queue's pass ends only after Render, and only once events have been queued.
  if (pointer_events_) pointer_.end_pass();
  return ImGui::GetDrawData();
}

ImDrawData* HeadlessGui::pass(const std::function<void()>& body) { return run_pass(body, true); }

ImDrawData* HeadlessGui::bare_pass(const std::function<void()>& body) {
  return run_pass(body, false);
}

// Three passes: hover at the point, press, release. ImGui needs the hover pass before it takes the
// press as a click on the item.
void HeadlessGui::click(float x, float y, const std::function<void()>& body) {
  move_mouse(x, y);
  pass(body);
  mouse_down(true);
  pass(body);
  mouse_down(false);
  pass(body);
}

void HeadlessGui::bare_click(float x, float y, const std::function<void()>& body) {
  move_mouse(x, y);
  bare_pass(body);
  mouse_down(true);
  bare_pass(body);
  mouse_down(false);
  bare_pass(body);
}

// Only vertex colours are tested, exactly and with inclusive bounds. A shape whose vertices all
// lie outside the rectangle is not found, even if it covers it.
bool has_colour_in(const ImDrawData* data, ImU32 colour, ImVec2 min, ImVec2 max) {
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y &&
          v.pos.y <= max.y) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace quonvel::viewer::gui::testing
