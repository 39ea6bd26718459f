// Korean typed through a real input method in the chat box of the real quonvel-viewer, at a
// person's pace, judged by what the customer's chat gets and by the PC getting no key: with the
// Hangul engine's event forwarding on (its default) and off, Return sends the line whole with its
// last syllable still composing, BackSpace takes a letter out of the composing syllable and then
// deletes what was committed, Ctrl+A selects, and a click on the send button while a syllable
// composes sends the line whole with nothing coming back after it.
//
// The set-up, once per test binary (again when a test asks for the other forwarding setting):
// a private D-Bus session bus and ibus-daemon (no panel, no XIM server) with its Hangul engine,
// started in a home of their own whose settings are a keyfile (GSETTINGS_BACKEND=keyfile):
// the engine starts in Latin mode (the sign-in is typed in it) with the forwarding the test
// asks for, and Shift+Space in the chat box turns Hangul on. The viewer finds the
// daemon as any ibus client does: the address file in its own config folder
// (ibus/bus/<machine id>-unix-<display number>), written for each test's X server before the
// viewer starts. The viewer's window holds the X focus (xdotool types to the focused window).

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_inputs.h"
#include "base/testing/tool_needed.h"
#include "viewer_hands_driver.h"

namespace quonvel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kEngine = "/usr/libexec/ibus-engine-hangul";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The bus and the input method, kept for the test binary.
class InputMethod {
 public:
  ~InputMethod() { stop(); }

  // Runs the daemon with the engine's forwarding as asked; empty on success, else what failed.
  std::string ensure(bool forwarding) {
    if (forwarding_ == forwarding && !address_.empty()) return {};
    stop_daemon();
    if (home_.empty()) {
      home_ = fs::temp_directory_path() / ("quonvel_ime_" + std::to_string(::getpid()));
      for (const char* sub : {"config/glib-2.0/settings", "cache", "runtime"})
        fs::create_directories(home_ / sub);
      fs::permissions(home_ / "runtime", fs::perms::owner_all);
      auto bus = run(
          with_env({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}));
      std::istringstream lines(bus.out);
      std::getline(lines, bus_address_);
      lines >> bus_pid_;
      if (bus.status != 0 || bus_address_.empty()) return "dbus-daemon did not start";
    }
    std::ofstream(home_ / "config/glib-2.0/settings/keyfile")
        << "[org/freedesktop/ibus/engine/hangul]\n"
           "initial-input-mode='latin'\n"
        << "use-event-forwarding=" << (forwarding ? "true" : "false") << "\n";
    if (run(with_env({"ibus-daemon", "--daemonize", "--panel=disable", "--xim=false"})).status !=
        0) {
      return "ibus-daemon did not start";
    }
    bool engine = false;
    for (int i = 0; i < 40 && !engine; ++i) {
      engine = run(with_env({"ibus", "engine", "hangul"})).status == 0;
      if (!engine) pace(250ms);
    }
    if (!engine) return "ibus did not take the hangul engine";
    address_ = trimmed(run(with_env({"ibus", "address"})).out);
    // The daemon's pid, from its own address file.
    for (const auto& f : fs::directory_iterator(home_ / "config/ibus/bus")) {
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("IBUS_DAEMON_PID=")) daemon_pid_ = std::atoi(line.c_str() + 16);
      }
    }
    if (address_.empty() || daemon_pid_ <= 0) return "no ibus address";
    forwarding_ = forwarding;
    return {};
  }

  // The address file an ibus client on `display` (":N") finds under `config`.
  void write_address_file(const fs::path& config, const std::string& display) const {
    std::string machine = trimmed(read_file("/etc/machine-id"));
    if (machine.empty()) machine = trimmed(read_file("/var/lib/dbus/machine-id"));
    std::string number = display.substr(display.find(':') + 1);
    number = number.substr(0, number.find('.'));
    fs::create_directories(config / "ibus/bus");
    std::ofstream(config / "ibus/bus" / (machine + "-unix-" + number))
        << "IBUS_ADDRESS=" << address_ << "\nIBUS_DAEMON_PID=" << daemon_pid_ << "\n";
  }

 private:
  std::vector<std::string> with_env(std::vector<std::string> args) const {
    std::vector<std::string> out{"env",
                                 "HOME=" + home_.string(),
                                 "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                 "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
                                 "GSETTINGS_BACKEND=keyfile"};
    if (!bus_address_.empty()) out.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  void stop_daemon() {
    if (address_.empty()) return;
    run(with_env({"ibus", "exit"}));
    for (int i = 0; i < 40 && daemon_pid_ > 0 && ::kill(daemon_pid_, 0) == 0; ++i) pace(100ms);
    address_.clear();
    daemon_pid_ = -1;
    fs::remove_all(home_ / "config/ibus");
  }
  void stop() {
    stop_daemon();
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    if (!home_.empty()) fs::remove_all(home_);
  }

  fs::path home_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  std::optional<bool> forwarding_;
  std::string address_;
  pid_t daemon_pid_ = -1;
};

InputMethod& input_method() {
  static InputMethod im;
  return im;
}

// The parameter: the Hangul engine's event forwarding.
class ViewerImeChat : public HandsDriver, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    for (const char* tool : {"dbus-daemon", "ibus-daemon", "ibus", "xdotool"}) {
      if (!base::testing::tool_needed(tool))
        GTEST_SKIP() << tool << " is missing: run scripts/install-deps";
    }
    if (!fs::exists(kEngine)) {
      if (base::testing::on_ci()) ADD_FAILURE() << "ibus-hangul is missing on CI";
      GTEST_SKIP() << "ibus-hangul is missing: run scripts/install-deps";
    }
    HandsDriver::SetUp();
    if (HasFatalFailure()) return;
    const std::string failed = input_method().ensure(GetParam());
    ASSERT_TRUE(failed.empty()) << failed;
    input_method().write_address_file(root_ / "viewer" / "config", xvfb_.display());
    open_session_with(Pc::Customer);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(chat_box());
    ASSERT_TRUE(focus_field("채팅 입력"));
    pace();
    key("shift+space");  // Hangul on
    pace();
  }

  // Types at a person's pace, 100 ms from one key to the next.
  static void slowly(const std::string& text) { run({"xdotool", "type", "--delay", "100", text}); }
  static void keys(const std::vector<std::string>& names) {
    for (const std::string& k : names) {
      key(k);
      pace(200ms);
    }
  }
  // The next line the customer's chat gets after `log`'s mark; "(none)" after `limit`.
  std::string chat_line(const LogCursor& log, std::chrono::milliseconds limit = 30s) const {
    return log.wait_for("agent " + agent_ + ": chat line from the viewer: (.*)", limit)
        .value_or("(none)");
  }
  const char* setting() const { return GetParam() ? "forwarding on" : "forwarding off"; }
};

// Return with the last syllable composing, BackSpace inside a syllable and after one, Ctrl+A.
TEST_P(ViewerImeChat, ReturnBackSpaceAndCtrlAWorkWhileComposing) {
  const LogCursor all = log_mark();
  struct Row {
    const char* what;
    std::string typed;  // typed slowly, then the keys
    std::vector<std::string> keys;
    std::string sent;
  };
  const std::vector<Row> rows{
      {"Return with 요 composing", "dkssudgktpdy", {"Return"}, "안녕하세요"},
      // 한 → 하 (BackSpace inside the syllable), then 하 sent.
      {"BackSpace inside a syllable", "gks", {"BackSpace", "Return"}, "하"},
      // "한 " committed; two BackSpaces empty the box; 아 typed anew.
      {"BackSpace after a syllable", "gks ", {"BackSpace", "BackSpace", "d", "k", "Return"}, "아"},
      // 한 composing; Ctrl+A selects it (committed) and 아 replaces it.
      {"Ctrl+A while composing", "gks", {"ctrl+a", "d", "k", "Return"}, "아"},
  };
  for (const Row& r : rows) {
    const LogCursor log = log_mark();
    slowly(r.typed);
    pace();
    keys(r.keys);
    const std::string got = chat_line(log);
    EXPECT_EQ(got, r.sent) << setting() << ": " << r.what << "\n" << log.text();
    std::printf("[viewer ime chat] %s, %s: sent \"%s\"\n", setting(), r.what, got.c_str());
    pace();
  }
  // Nothing more came, and the PC got no key.
  const LogCursor after = log_mark();
  EXPECT_EQ(chat_line(after, 2s), "(none)") << after.text();
  EXPECT_EQ(keys_of(events_since(all)), std::vector<std::string>{}) << all.text();
}

// The send button pressed while 요 composes: the line goes whole, nothing follows it, and the box
// is empty for the next line.
TEST_P(ViewerImeChat, TheSendButtonSendsTheComposingSyllableWithTheLine) {
  const LogCursor all = log_mark();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    LogCursor log = log_mark();
    slowly("dkssudgktpdy");
    pace();
    ASSERT_TRUE(click_control("보내기 [고객 채팅]"));
    const std::string got = chat_line(log);
    EXPECT_EQ(got, "안녕하세요") << setting() << "\n" << log.text();
    std::printf("[viewer ime chat] %s, send button with 요 composing (%d): sent \"%s\"\n",
                setting(), attempt, got.c_str());
    log = log_mark();
    EXPECT_EQ(chat_line(log, 2s), "(none)") << "something came back after the send\n" << log.text();
    pace();
    // The box takes the keys again and holds nothing of the line before.
    ASSERT_TRUE(focus_field("채팅 입력"));
    pace();
    log = log_mark();
    slowly("dk");
    pace();
    key("Return");
    EXPECT_EQ(chat_line(log), "아") << setting() << "\n" << log.text();
    pace();
  }
  EXPECT_EQ(keys_of(events_since(all)), std::vector<std::string>{}) << all.text();
}

INSTANTIATE_TEST_SUITE_P(Forwarding, ViewerImeChat, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace quonvel::e2e
