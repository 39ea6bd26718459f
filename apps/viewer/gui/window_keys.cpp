/*
 * Pairs each X key press with the SDL key-down event made from it, so the input method can read
 * the X key symbol, key code and modifier state. The event filter passes every event to
 * note_window_key: an X press is held in g_last_press, and the next SDL_KEYDOWN takes it into a
 * 64-slot ring and carries its sequence number in keysym.unused. window_key_of then reads that
 * slot back by the number.
 */
#include "viewer/gui/window_keys.h"

#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quonvel::viewer::gui {

namespace {

// The high bit marks a stamped event, so sequence numbers stay within 31 bits.
constexpr std::uint32_t kStamp = 0x80000000u;

struct Noted {
  std::uint32_t seq = 0;
  ImeKey key;
};

// Slot seq % 64; a stamp more than 64 presses old finds its slot holding another seq.
std::array<Noted, 64> g_ring;
std::uint32_t g_seq = 0;
std::optional<ImeKey> g_last_press;  // the X press SDL is making its events of
bool g_filter_ours = false;

int filter(void*, SDL_Event* event) {
  note_window_key(event);
  // Returning 0 removes the SDL_SYSWMEVENT from SDL's queue.
  return event->type == SDL_SYSWMEVENT ? 0 : 1;
}

}  // namespace

void note_window_key(SDL_Event* event) {
  if (event->type == SDL_SYSWMEVENT) {
    const SDL_SysWMmsg* msg = event->syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return;
    XEvent x = msg->msg.x11.event;
    if (x.type != KeyPress) return;
    KeySym sym = NoSymbol;
    char buffer[16];
    XLookupString(&x.xkey, buffer, sizeof buffer, &sym, nullptr);
    g_last_press = ImeKey{static_cast<std::uint32_t>(sym), x.xkey.keycode - 8u, x.xkey.state};
    return;
  }
  if (event->type == SDL_KEYDOWN && g_last_press) {
    // Wraps 0x7FFFFFFF to 0, never touching kStamp's bit.
    g_seq = (g_seq + 1) & 0x7FFFFFFFu;
    g_ring[g_seq % g_ring.size()] = Noted{g_seq, *g_last_press};
    event->key.keysym.unused = kStamp | g_seq;
    g_last_press.reset();
  }
}

std::optional<ImeKey> window_key_of(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN || !(event.key.keysym.unused & kStamp)) return std::nullopt;
  const std::uint32_t seq = event.key.keysym.unused & ~kStamp;
  const Noted& n = g_ring[seq % g_ring.size()];
  // A reused slot yields nothing rather than another press's key.
  if (n.seq != seq) return std::nullopt;
  return n.key;
}

void watch_window_keys() {
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_EventFilter current = nullptr;
  void* data = nullptr;
  if (!SDL_GetEventFilter(&current, &data) || current == nullptr) {
    // SDL drops every queued event when its filter changes: they are put back after.
    std::vector<SDL_Event> queued;
    SDL_Event batch[64];
    for (int n; (n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0;) {
      queued.insert(queued.end(), batch, batch + n);
    }
    SDL_SetEventFilter(filter, nullptr);
    if (!queued.empty()) {
      SDL_PeepEvents(queued.data(), static_cast<int>(queued.size()), SDL_ADDEVENT, 0, 0);
    }
    g_filter_ours = true;
  }
}

void stop_watching_window_keys() {
  SDL_EventFilter current = nullptr;
  void* data = nullptr;
  // Only a filter this code installed and still set is removed.
  if (g_filter_ours && SDL_GetEventFilter(&current, &data) && current == filter) {
    SDL_SetEventFilter(nullptr, nullptr);
  }
  g_filter_ours = false;
}

}  // namespace quonvel::viewer::gui
