/*
 * Stands between the window's events and ImeEvents, asking the input method about each key press
 * while active. push keeps each asked press in queue_ together with the window text that follows
 * it, and queues any later keys, text or button changes behind it so their order holds. poll
 * applies the link's news and times out presses that got no answer. answer pops the front press,
 * passing or dropping its events, then releases the unasked entries behind it. end_composition
 * turns the preedit into committed text and keeps it in reset_echo_, so that the input method's
 * own commit for the reset can be dropped.
 */
#include "viewer/gui/ime_front.h"

#include <cstring>
#include <utility>

#include "base/utf8.h"

namespace quonvel::viewer::gui {

namespace {

constexpr std::uint32_t kControlMask = 1u << 2;
constexpr std::uint32_t kAltMask = 1u << 3;

std::optional<SDL_Rect> g_caret;

// Chunks of `text` that fit an SDL text event, cut between characters.
std::vector<std::string> chunks(const std::string& text, std::size_t limit) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + limit);
    while (end > at && end < text.size() &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    // No boundary within the limit: cut at the limit anyway so the loop still advances.
    if (end == at) end = std::min(text.size(), at + limit);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The character a key symbol types, 0 for none.
std::uint32_t keyval_char(std::uint32_t keyval) {
  if ((keyval >= 0x20 && keyval <= 0x7E) || (keyval >= 0xA0 && keyval <= 0xFF)) return keyval;
  // A keyval whose top byte is 0x01 carries the character in its low 24 bits.
  if ((keyval & 0xFF000000u) == 0x01000000u) return keyval & 0x00FFFFFFu;
  return 0;
}

struct NamedKey {
  std::uint32_t keyval;
  SDL_Keycode sym;
  SDL_Scancode scancode;
};
// Handed-back keyvals that emit_unknown_key turns into a synthetic press and release instead of
// text.
constexpr NamedKey kNamedKeys[] = {
    {0xFF0D, SDLK_RETURN, SDL_SCANCODE_RETURN},
    {0xFF8D, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER},
    {0xFF08, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE},
    {0xFF09, SDLK_TAB, SDL_SCANCODE_TAB},
    {0xFF1B, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
    {0xFFFF, SDLK_DELETE, SDL_SCANCODE_DELETE},
    {0xFF50, SDLK_HOME, SDL_SCANCODE_HOME},
    {0xFF57, SDLK_END, SDL_SCANCODE_END},
    {0xFF51, SDLK_LEFT, SDL_SCANCODE_LEFT},
    {0xFF52, SDLK_UP, SDL_SCANCODE_UP},
    {0xFF53, SDLK_RIGHT, SDL_SCANCODE_RIGHT},
    {0xFF54, SDLK_DOWN, SDL_SCANCODE_DOWN},
};

}  // namespace

void set_input_method_caret(const SDL_Rect& rect) { g_caret = rect; }
std::optional<SDL_Rect> input_method_caret() { return g_caret; }

ImeFront::ImeFront(ImeLink* link, KeyLookup lookup) : link_(link), lookup_(std::move(lookup)) {}

void ImeFront::set_active(bool active, std::vector<SDL_Event>& out) {
  // Without a ready link the front stays off, so link_ is never used below while it is null or not
  // ready.
  if (!link_ || !link_->ready()) active = false;
  if (active == active_) return;
  active_ = active;
  if (active) {
    // Forgetting the caret told last makes set_cursor tell it again after the focus change.
    cursor_told_.reset();
    link_->focus(true);
    return;
  }
  // The keys asked so far go on as typed; the composition ends as the field's text.
  while (!queue_.empty()) pass_front(out);
  collect_ = Collect::Nothing;
  end_composition(out);
  link_->focus(false);
}

void ImeFront::push(const SDL_Event& event, Clock::time_point now, std::vector<SDL_Event>& out) {
  last_now_ = now;
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) window_id_ = event.key.windowID;
  if (event.type == SDL_TEXTINPUT) {
    // The window's own text for a press follows the press at once.
    const Collect c = std::exchange(collect_, Collect::Nothing);
    if (c == Collect::Drop) {
      collect_ = Collect::Drop;
      return;
    }
    if (c == Collect::Queued && !queue_.empty() && queue_.back().key) {
      queue_.back().events.push_back(event);
      collect_ = Collect::Queued;
      return;
    }
    if (c == Collect::Pass) collect_ = Collect::Pass;
  } else {
    collect_ = Collect::Nothing;
  }
  std::optional<ImeKey> key;
  // Only presses the lookup finds a record for are asked; others go through the paths below.
  if (active_ && event.type == SDL_KEYDOWN) key = lookup_(event);
  if (key) {
    Entry entry;
    entry.events.push_back(event);
    entry.key = key;
    entry.id = next_id_++;
    entry.asked = now;
    queue_.push_back(std::move(entry));
    collect_ = Collect::Queued;
    link_->process_key(queue_.back().id, *key);
    return;
  }
  const bool held_kind = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP ||
                         event.type == SDL_TEXTINPUT || event.type == SDL_MOUSEBUTTONDOWN ||
                         event.type == SDL_MOUSEBUTTONUP;
  // Once anything waits, these kinds queue behind it so they keep their order; other events, such
  // as motion, go on at once.
  if (!queue_.empty() && held_kind) {
    Entry entry;
    entry.events.push_back(event);
    queue_.push_back(std::move(entry));
    return;
  }
  // The composition becomes the field's text before the click can move focus or take the text.
  if (active_ && event.type == SDL_MOUSEBUTTONDOWN) end_composition(out);
  out.push_back(event);
}

void ImeFront::poll(Clock::time_point now, std::vector<SDL_Event>& out) {
  last_now_ = now;
  if (link_) {
    std::vector<ImeNews> news;
    link_->take_news(news);
    for (const ImeNews& n : news) apply(n, out);
  }
  // An answer that never came: the input method is gone or stuck.
  while (!queue_.empty() && queue_.front().key && now - queue_.front().asked >= kAnswerWait) {
    answer(queue_.front().id, true, out);
  }
  // The echo guard lasts kAnswerWait after the reset, so a later commit of the same text counts
  // again.
  if (reset_echo_ && now - reset_at_ >= kAnswerWait) reset_echo_.reset();
}

void ImeFront::end_composition(std::vector<SDL_Event>& out) {
  if (preedit_.empty() || !link_) return;
  const std::string text = std::exchange(preedit_, {});
  emit_preedit("", out);
  emit_text(text, out);
  reset_echo_ = text;
  // The id of the last press asked before the reset; answers to later presses clear the echo
  // guard.
  reset_after_id_ = next_id_ - 1;
  // push and poll record last_now_, since this call is given no time.
  reset_at_ = last_now_;
  link_->reset();
}

void ImeFront::set_cursor(const SDL_Rect& rect) {
  if (!active_) return;
  if (cursor_told_ && SDL_RectEquals(&*cursor_told_, &rect)) return;
  cursor_told_ = rect;
  link_->cursor(rect);
}

void ImeFront::apply(const ImeNews& news, std::vector<SDL_Event>& out) {
  switch (news.kind) {
    case ImeNews::Kind::Commit:
      // The first commit after a reset is checked against the echo and cleared; only an equal one
      // is dropped.
      if (reset_echo_ && *std::exchange(reset_echo_, std::nullopt) == news.text) return;
      emit_text(news.text, out);
      return;
    case ImeNews::Kind::Preedit:
      // The reset's own clearing of the composition says nothing new.
      if (reset_echo_ && news.text.empty()) return;
      reset_echo_.reset();
      if (news.text == preedit_) return;
      preedit_ = news.text;
      emit_preedit(preedit_, out);
      return;
    case ImeNews::Kind::Forward: {
      // The press being asked, handed back: it goes on as it came.
      if (!queue_.empty() && queue_.front().key && queue_.front().key->keyval == news.key.keyval &&
          queue_.front().key->keycode == news.key.keycode) {
        answer(queue_.front().id, true, out);
        return;
      }
      emit_unknown_key(news.key, out);
      return;
    }
    case ImeNews::Kind::Answer:
      if (news.id > reset_after_id_) reset_echo_.reset();
      // A press the input method handled is dropped; an unhandled one passes.
      answer(news.id, !news.handled, out);
      return;
  }
}

void ImeFront::answer(std::uint64_t id, bool passes, std::vector<SDL_Event>& out) {
  if (queue_.empty() || !queue_.front().key || queue_.front().id != id) {
    // A later press's answer before an earlier one's would break the order; the input method
    // answers in order, so this is a press already passed on (handed back, or timed out).
    return;
  }
  // Text can still join the popped press only when it is the last entry, so collect_ is updated
  // only then.
  const bool collecting = collect_ == Collect::Queued && queue_.size() == 1;
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  if (passes) out.insert(out.end(), entry.events.begin(), entry.events.end());
  // Text still to come follows the press's fate: Pass when it went on, Drop when the input method
  // took it.
  if (collecting) collect_ = passes ? Collect::Pass : Collect::Drop;
  release(out);
}

void ImeFront::release(std::vector<SDL_Event>& out) {
  while (!queue_.empty() && !queue_.front().key) pass_front(out);
}

void ImeFront::pass_front(std::vector<SDL_Event>& out) {
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  for (const SDL_Event& e : entry.events) {
    if (active_ && e.type == SDL_MOUSEBUTTONDOWN) end_composition(out);
    out.push_back(e);
  }
}

void ImeFront::emit_text(const std::string& text, std::vector<SDL_Event>& out) {
  for (const std::string& chunk : chunks(text, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1)) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id_;
    std::memcpy(e.text.text, chunk.data(), chunk.size());
    out.push_back(e);
  }
}

void ImeFront::emit_preedit(const std::string& text, std::vector<SDL_Event>& out) {
  const auto parts = chunks(text, SDL_TEXTEDITINGEVENT_TEXT_SIZE - 1);
  if (parts.empty()) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = window_id_;
    out.push_back(e);
    return;
  }
  int start = 0;
  for (const std::string& chunk : parts) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = window_id_;
    e.edit.start = start;
    std::memcpy(e.edit.text, chunk.data(), chunk.size());
    out.push_back(e);
    start += static_cast<int>(chunk.size());
  }
}

void ImeFront::emit_unknown_key(const ImeKey& key, std::vector<SDL_Event>& out) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.keyval != key.keyval) continue;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window_id_;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = k.sym;
    e.key.keysym.scancode = k.scancode;
    out.push_back(e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    out.push_back(e);
    return;
  }
  // Chords with these modifiers type no text.
  if ((key.state & (kControlMask | kAltMask)) != 0) return;
  if (const std::uint32_t c = keyval_char(key.keyval)) {
    std::string text;
    base::append_utf8(text, static_cast<char32_t>(c));
    emit_text(text, out);
  }
}

}  // namespace quonvel::viewer::gui
