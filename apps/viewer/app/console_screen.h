#pragma once
// The pre-session frame beside the App: every screen but the session's is built, rendered and
// then acted upon here. While the interface is built, widgets only record what the operator
// asked for in the frame's ConsoleActions; after the frame is on screen the record is applied
// to the App in a fixed order, which may start worker threads, change the screen or end the
// program. Main thread only; nothing here waits on the network.

#include <functional>
#include <memory>
#include <string>

#include "base/channel.h"
#include "viewer/app/app.h"
#include "viewer/app/console_workers.h"
#include "viewer/screens/console_types.h"

struct ImDrawData;

namespace quonvel::viewer::gui {
class GuiHost;
struct GuiRuntime;
}  // namespace quonvel::viewer::gui

namespace quonvel::viewer::app {

using screens::ConsoleActions;

// What the frame hands to the world outside the App: the request workers, the end of the
// program, the clipboard and the identity sent with a code. Tests replace them.
struct ConsoleServices {
  std::function<void(base::Sender<LoginEvent>, GatewayAccess, OtpSubmission)> verify_otp;
  std::function<void(base::Sender<WakeOutcome>, GatewayAccess, WakeRequest)> wake_device;
  std::function<void(base::Sender<DeviceOpResult>, GatewayAccess, std::string)> remove_device;
  std::function<void(base::Sender<DeviceOpResult>, GatewayAccess, std::string, std::string)>
      rename_device;
  // Ends the program with exit code 0, cancelling a connection being set up. Does not return
  // in the program.
  std::function<void(App&)> exit_app;
  std::function<void(const std::string&)> copy_text;
  std::function<std::string()> machine_id;
  // The name of this computer sent with a code (empty when it is not valid UTF-8).
  std::function<std::string()> device_name;
};
// The program's services.
ConsoleServices default_console_services();
// The services the frame uses (the program's until a test replaces them).
ConsoleServices& console_services();

// Where a frame is built and shown: the window's GUI host in the program, a headless driver in
// tests.
class ConsoleFrameHost {
 public:
  virtual ~ConsoleFrameHost() = default;
  // One pass: the window's input, NewFrame, the theme, `body`, the layer order, Render.
  virtual void pass(const std::function<void()>& body) = 0;
  // Draws the last pass and presents it.
  virtual void present() = 0;
  virtual gui::GuiRuntime& runtime() = 0;
};
std::unique_ptr<ConsoleFrameHost> console_frame_host(gui::GuiHost& host);

// One frame of the current pre-session screen: built, rendered, then applied. Nothing
// without a host (no window or renderer yet) and nothing on the session screen.
void draw_console_screen(App& app, ConsoleFrameHost* host);

// The screen's content for one pass (the frame's body).
void draw_console_pass(App& app, ConsoleActions& actions);
// The after-frame steps, in their order.
void apply_console_actions(App& app, const ConsoleActions& actions);

// The delay before the next timed redraw: the one asked for, but at least 33 ms while signing
// in and 500 ms otherwise; none when none was asked for.
std::optional<std::chrono::nanoseconds> console_repaint_delay(
    const ScreenState& screen, std::optional<std::chrono::nanoseconds> asked);

void submit_otp(App& app);
void go_back_from_otp(App& app);
void start_wake_request(App& app, const WakeRequest& request);
void start_remove_request(App& app, const std::string& device_id);
void start_rename_request(App& app, const std::string& device_id, const std::string& alias);

}  // namespace quonvel::viewer::app
