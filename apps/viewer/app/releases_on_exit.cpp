#include "viewer/app/releases_on_exit.h"

#include <optional>
#include <thread>

#include "viewer/app/input_forwarding.h"

namespace quonvel::viewer::app {

namespace {

bool remote_has_anything_down(const App& app) {
  const Hands::RemoteDown& down = app.hands.remote();
  return !down.keys.empty() || down.buttons[0] || down.buttons[1] || down.buttons[2];
}

}  // namespace

bool session_input_delivered(const ConnectedSession& session, std::uint64_t acknowledged_before,
                             std::chrono::steady_clock::time_point until) {
  const pipeline::SessionHandle& h = session.handle;
  if (h.input_flush) {
    const std::uint64_t mark = h.input_flush->mark();
    (void)h.input_tx.send(protocol::InputEvent::wake());
    if (!h.input_flush->wait(mark, until)) return false;
  }
  if (!session.pace) return true;
  // The transport reports what it holds after each of its passes (every 10 ms while something
  // is unacknowledged); nothing wakes a waiter on an empty stream, so it is looked at in short
  // steps. Only a report made after the queue emptied counts: one made before the driver took
  // the last message still shows an empty stream, and acknowledgements of input sent earlier
  // (a held key's repeats) raise the total meanwhile; the gateway connection was then closed
  // while the session's end was still on its way.
  const base::LinkPace& pace = *session.pace;
  std::optional<std::uint64_t> reports_when_taken;
  for (;;) {
    if (!reports_when_taken && pace.queued() == 0) reports_when_taken = pace.reports();
    if (reports_when_taken && pace.reports() > *reports_when_taken && pace.backlog() == 0 &&
        pace.acknowledged() > acknowledged_before) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void release_all_before_exit(App& app) {
  const bool owed = app.session && remote_has_anything_down(app);
  const std::uint64_t acknowledged =
      app.session && app.session->pace ? app.session->pace->acknowledged() : 0;
  release_all_at_remote(app);
  if (!owed) return;
  // Real time, whatever clock the App runs on: the releases have to reach the wire.
  (void)session_input_delivered(*app.session, acknowledged,
                                std::chrono::steady_clock::now() + kReleasesOnExitLimit);
}

}  // namespace quonvel::viewer::app
