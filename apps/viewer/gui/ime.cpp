#include "viewer/gui/ime.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "viewer/gui/chat_edit.h"
#include "viewer/gui/ime_front.h"
#include "viewer/gui/paint.h"
#include "viewer/gui/palette.h"

namespace quonvel::viewer::gui {

namespace {

bool is_key(const SDL_Event& e) { return e.type == SDL_KEYDOWN || e.type == SDL_KEYUP; }
bool is_text(const SDL_Event& e) { return e.type == SDL_TEXTINPUT; }
bool is_button(const SDL_Event& e) {
  return e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
}

float g_line_height = 16.0f;
float g_ime_scale = 1.0f;

}  // namespace

void ImeEvents::push(const SDL_Event& event, std::chrono::steady_clock::time_point now,
                     std::vector<SDL_Event>& out) {
  std::vector<SDL_Event> on;
  if (event.type == SDL_TEXTEDITING) {
    const bool empty = event.edit.text[0] == '\0';
    if (!empty) {
      // A new composition after one that was cleared without a commit: that one was cancelled.
      if (state_ == State::AwaitCommit) release_held(on);
      if (event.edit.start <= 0) composition_.clear();
      composition_ += event.edit.text;
      state_ = State::Composing;
    } else if (state_ == State::Composing) {
      composition_.clear();
      state_ = held_.empty() ? State::Idle : State::AwaitCommit;
      cleared_at_ = now;
    }
    for (const SDL_Event& e : on) pace(e, out);
    return;  // the composition is drawn, never handed to ImGui
  }
  if (state_ == State::AwaitCommit && is_text(event)) {
    // The commit, then what was typed while the composition showed.
    on.push_back(event);
    release_held(on);
  } else if (state_ != State::Idle && (is_key(event) || is_text(event))) {
    held_.push_back(event);
  } else {
    on.push_back(event);
  }
  for (const SDL_Event& e : on) pace(e, out);
}

void ImeEvents::begin_pass(std::chrono::steady_clock::time_point now, std::vector<SDL_Event>& out) {
  if (state_ == State::AwaitCommit && now - cleared_at_ >= kCommitWait) {
    std::vector<SDL_Event> on;
    release_held(on);
    for (const SDL_Event& e : on) pace(e, out);
  }
}

void ImeEvents::end_pass(std::vector<SDL_Event>& out) {
  if (tab_passes_ > 0) --tab_passes_;
  pressed_this_pass_ = false;
  released_this_pass_.clear();
  text_this_pass_ = false;
  button_this_pass_ = false;
  drain(out);
}

void ImeEvents::reset(std::vector<SDL_Event>& out) {
  composition_.clear();
  std::vector<SDL_Event> on;
  release_held(on);
  for (const SDL_Event& e : on) pace(e, out);
}

bool ImeEvents::button_waiting() const {
  for (const SDL_Event& e : waiting_) {
    if (is_button(e)) return true;
  }
  return false;
}

void ImeEvents::release_held(std::vector<SDL_Event>& out) {
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
  state_ = composition_.empty() ? State::Idle : State::Composing;
}

void ImeEvents::pace(const SDL_Event& event, std::vector<SDL_Event>& out) {
  waiting_.push_back(event);
  drain(out);
}

void ImeEvents::drain(std::vector<SDL_Event>& out) {
  while (!waiting_.empty()) {
    const SDL_Event& e = waiting_.front();
    // A release after a press waits, so the pass sees the press with its modifiers (xdotool's
    // Ctrl+V may let Ctrl go before V).
    if (e.type == SDL_KEYUP && pressed_this_pass_) return;
    // ImGui sees a key's state once a pass: a press of a key let go for the coming pass waits,
    // else that pass would see the key still down and no second press.
    if (e.type == SDL_KEYDOWN && std::find(released_this_pass_.begin(), released_this_pass_.end(),
                                           e.key.keysym.sym) != released_this_pass_.end()) {
      return;
    }
    // ImGui takes no Enter in the pass that also inserts text: a press after text waits.
    if (e.type == SDL_KEYDOWN && text_this_pass_) return;
    // Tab moves the keyboard focus in the pass after the one that saw it: what is typed next
    // waits until the field it moved to is active (else a quick Ctrl+A or letter reaches the
    // field in the pass that selects its text on entry).
    if (tab_passes_ > 0 && (e.type == SDL_KEYDOWN || is_text(e))) return;
    // Keys and text behind a click wait until the pass that takes its release is over: the
    // click decides which field they are for.
    if ((is_key(e) || is_text(e)) && (button_this_pass_ || pointer_busy_)) return;
    // A click behind text waits for the pass that takes the text: a composition ended by the
    // click (ImeFront) is the field's before the click's button takes the field's text.
    if (is_button(e) && text_this_pass_) return;
    if (is_button(e)) button_this_pass_ = true;
    if (e.type == SDL_KEYDOWN) pressed_this_pass_ = true;
    if (e.type == SDL_KEYUP) released_this_pass_.push_back(e.key.keysym.sym);
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_TAB) tab_passes_ = 2;
    if (is_text(e)) text_this_pass_ = true;
    out.push_back(e);
    waiting_.pop_front();
  }
}

bool hand_to_imgui(const SDL_Event& event, ChatEdit* chat_edit) {
  if (chat_edit && chat_edit_filter_event(*chat_edit, event)) return true;
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (is_key(event)) {
    // The backend reads the modifiers as they are now, after SDL has taken in the whole batch
    // (a quick Ctrl+V arrives with Ctrl already up); the event's own modifiers are those it had.
    ImGuiIO& io = ImGui::GetIO();
    const Uint16 mod = event.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
  }
  return false;
}

void draw_ime_composition(std::string_view composition, float font_size) {
  if (composition.empty()) return;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = ImGui::GetActiveID();
  if (id == 0 || !ImGui::GetInputTextState(id) || g.PlatformImePos.x == FLT_MAX) return;
  // ImGui places the IME position one point left of the caret, at the top of its line.
  const ImVec2 min(std::floor(g.PlatformImePos.x + 1.0f), std::floor(g.PlatformImePos.y));
  const float width = text_width(composition, font_size);
  const ImVec2 max(min.x + width, min.y + font_size);
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  // The field's own text behind the caret is covered while the composition shows.
  dl->AddRectFilled(min, ImVec2(max.x + 1.0f, max.y + 1.0f), FIELD);
  paint_text(dl, min, composition, font_size, TEXT);
  dl->AddLine(ImVec2(min.x, max.y), ImVec2(max.x, max.y), TEXT, 1.0f);
}

void report_ime_caret(int x, int y) {
  // ImGui gives the caret in points; the input method places its window in window pixels.
  const float s = g_ime_scale;
  SDL_Rect rect{static_cast<int>(std::lround((x + 1) * s)), static_cast<int>(std::lround(y * s)),
                std::max(1, static_cast<int>(std::lround(s))),
                static_cast<int>(std::ceil(g_line_height * s))};
  SDL_SetTextInputRect(&rect);
  set_input_method_caret(rect);
}

void set_ime_line_height(float height) { g_line_height = height; }

void set_ime_scale(float scale) { g_ime_scale = scale > 0 ? scale : 1.0f; }

}  // namespace quonvel::viewer::gui
