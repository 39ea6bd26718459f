// The Hangul and Hanja keys of a Korean keyboard at the remote PC: one tap per press, whether
// the keyboard helper's report of the press comes before the window's key event, after it, or
// never, and a held key is one tap. A report taken by its own press turns no right Alt that
// follows into the IME key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/app/input_forwarding.h"
#include "viewer/app/key_map.h"
#include "viewer/app/testing/headless_app_test.h"
#include "viewer/app/window_events.h"

namespace quonvel::viewer::app {
namespace {

using namespace std::chrono_literals;
using protocol::InputEvent;

SDL_Event ime_key(SDL_Scancode code, bool pressed, bool repeat = false) {
  SDL_Event e{};
  e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

class ImeKeyPairing : public testing::HeadlessAppTest {
 protected:
  ImeKeyPairing() : HeadlessAppTest(AppConfig{"127.0.0.1", 9443, 9444}) {
    app_->screen = ScreenState::Session{};
    app_->window_focused = true;
    auto input = base::make_channel<InputEvent>();
    input_rx_ = std::move(input.receiver);
    ConnectedSession s;
    s.handle.input_tx = std::move(input.sender);
    s.handle.clip_shared = std::make_shared<clipfiles::ClipShared>();
    s.handle.clip_sharing_active = std::make_shared<std::atomic<bool>>(false);
    s.view = std::make_shared<pipeline::SharedViewState>(pipeline::new_session_view_state());
    app_->session = std::move(s);
  }
  void route(const SDL_Event& e) { handle_app_event(*app_, e, nullptr); }
  void report(std::uint16_t vk) {
    app_->helper_ime->vk.store(vk);
    app_->helper_ime->stamp_ms.store(helper_clock_ms(*app_));
    app_->helper_ime->count.fetch_add(1, std::memory_order_release);
  }
  // The taps the PC got, as "15" / "19", and anything else as "other".
  std::vector<std::string> taps() {
    std::vector<std::string> out;
    std::vector<InputEvent> events;
    while (auto r = input_rx_.try_recv().value) events.push_back(*r);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const InputEvent& e = events[i];
      if (i + 1 < events.size() && e == InputEvent::key_down(e.vk) &&
          events[i + 1] == InputEvent::key_up(e.vk) && (e.vk == kVkHangul || e.vk == kVkHanja)) {
        out.push_back(e.vk == kVkHangul ? "15" : "19");
        ++i;
      } else {
        out.push_back("other");
      }
    }
    return out;
  }
  base::Receiver<InputEvent> input_rx_;
};

enum class Report { Early, Late, Absent };

TEST_F(ImeKeyPairing, EachPressIsOneTapWheneverItsReportComes) {
  struct Case {
    const char* what;
    std::vector<Report> reports;  // one per press, in turn
  };
  const Case cases[] = {
      {"early", {Report::Early, Report::Early, Report::Early, Report::Early}},
      {"late", {Report::Late, Report::Late, Report::Late, Report::Late}},
      {"absent", {Report::Absent, Report::Absent, Report::Absent, Report::Absent}},
      // A late report after an early one was taken as already seen, and its press lost.
      {"early then late", {Report::Early, Report::Late, Report::Early, Report::Late}},
      {"late then early", {Report::Late, Report::Early, Report::Late, Report::Early}},
      {"some absent", {Report::Early, Report::Absent, Report::Late, Report::Absent}},
  };
  const SDL_Scancode hangul = SDL_SCANCODE_LANG1, hanja = SDL_SCANCODE_LANG2;
  for (const Case& c : cases) {
    for (const char* keys : {"hangul", "hanja", "alternating"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + keys);
      std::vector<std::string> want;
      for (std::size_t i = 0; i < c.reports.size(); ++i) {
        const bool is_hanja =
            std::string(keys) == "hanja" || (std::string(keys) == "alternating" && i % 2 == 1);
        const SDL_Scancode code = is_hanja ? hanja : hangul;
        const std::uint16_t vk = is_hanja ? kVkHanja : kVkHangul;
        if (c.reports[i] == Report::Early) report(vk);
        route(ime_key(code, true));
        clock_.advance(40ms);
        if (c.reports[i] == Report::Late) report(vk);
        clock_.advance(60ms);
        route(ime_key(code, false));
        clock_.advance(200ms);  // 0.3 s apart
        want.push_back(is_hanja ? "19" : "15");
      }
      EXPECT_EQ(taps(), want);
      // The last report went with its press: a right Alt right after is the Alt key.
      route(ime_key(SDL_SCANCODE_RALT, true));
      route(ime_key(SDL_SCANCODE_RALT, false));
      EXPECT_EQ(taps(), (std::vector<std::string>{"other", "other"}));
      clock_.advance(2s);
    }
  }
}

TEST_F(ImeKeyPairing, AHeldKeyIsOneTapAndTheKeyAfterItGoesOut) {
  // Held 1.2 s: auto-repeats with the helper's late report among them, then the key after it.
  route(ime_key(SDL_SCANCODE_LANG1, true));
  clock_.advance(120ms);
  report(kVkHangul);
  for (int i = 0; i < 14; ++i) {
    clock_.advance(40ms);
    route(ime_key(SDL_SCANCODE_LANG1, true, true));
  }
  route(ime_key(SDL_SCANCODE_LANG1, false));
  route(ime_key(SDL_SCANCODE_A, true));
  route(ime_key(SDL_SCANCODE_A, false));
  EXPECT_EQ(taps(), (std::vector<std::string>{"15", "other", "other"}));
  // Hangul then a at once: the Hangul press is not lost behind an earlier tap.
  route(ime_key(SDL_SCANCODE_LANG1, true));
  route(ime_key(SDL_SCANCODE_LANG1, false));
  route(ime_key(SDL_SCANCODE_LANG1, true));
  route(ime_key(SDL_SCANCODE_A, true));
  EXPECT_EQ(taps(), (std::vector<std::string>{"15", "15", "other"}));
}

}  // namespace
}  // namespace quonvel::viewer::app
