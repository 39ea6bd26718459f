/*
 * Turns the command line of the loopback test network into a TestnetOptions record, and supplies
 * the help text that describes it. parse_options walks the arguments once, from left to right.
 * Flags that take a value consume the next argument through a shared helper, and numeric flags
 * also go through parse_number, which checks the text against the field's own type. The first bad
 * argument ends the walk with a message naming it. A missing --state-dir is refused only after the
 * walk, and only when --help was not given.
 */
#include "testnet/options.h"

#include <charconv>

#include <fmt/format.h>

namespace quonvel::testnet {

// The second form in this text begins with the word device, which parse_options itself refuses as
// an unknown argument, so that form must be split off before parse_options is called.
std::string usage_text() {
  return "usage: quonvel-testnet --state-dir DIR [options]\n"
         "Plays the gateway, STUN service, UDP relay and remote agents on loopback.\n"
         "  --state-dir DIR      folder for the CA file and every other file written (required)\n"
         "  --accounts FILE      accounts and devices (default: testnet_accounts.json beside\n"
         "                       the program)\n"
         "  --host ADDR          address to listen on (default 127.0.0.1)\n"
         "  --gateway-port N     TLS websocket gateway port (0 picks a free one; default 0)\n"
         "  --stun-port N        STUN port (default 0)\n"
         "  --relay-port N       UDP relay port (default 0)\n"
         "  --force-relay        agents never answer punches, so sessions use the relay\n"
         "  --seed N             seed for session keys, codes and test data (default 1)\n"
         "  --agent-files DIR    folder the agents serve to the file manager (default: a\n"
         "                       sample tree in the state folder)\n"
         "  --agent-paths STYLE  windows (the folder is C:\\, default) or posix (it is /)\n"
         "  --support-agent KIND  pc or phone: a customer's agent of that kind joins every "
         "support\n"
         "                       session with its key\n"
         "  --support-delay-ms N how long after the viewer's candidates it joins (default 500)\n"
         "  --update-dir DIR     serve DIR's files over HTTPS under /download/\n"
         "  --update-port N      port of that server (default 0)\n"
         "  --shape-kbit N       the viewer's link is N kbit/s each way, on the direct path\n"
         "                       and before the relay (default 0: not shaped)\n"
         "  --shape-queue-ms N   that link's queue holds N ms of its rate (default 500)\n"
         "  --shape-delay-ms N   and it delays each datagram N ms each way (default 0)\n"
         "  --prepared-video WxH[:N]  agents showing a WxH picture send a loop of N (default\n"
         "                       240) numbered pictures encoded at start-up, instead of\n"
         "                       encoding live\n"
         "  --help               this text\n"
         "or: quonvel-testnet --state-dir DIR [--seed N] [--force-relay] device\n"
         "        --gateway wss://HOST:PORT --device ID [--ca FILE]\n"
         "Plays the registered PC ID as a resident agent on this host, for that gateway.\n";
}

namespace {

// Parses the whole of text as a T with from_chars, so the type sets the range. For a uint16_t
// port, "70000" fails with result_out_of_range, and "80x" fails because end stops before the x. A
// leading '-' or '+', or an empty text, is refused as well.
template <typename T>
std::expected<T, std::string> parse_number(const std::string& flag, const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("{}: not a number in range: {}", flag, text));
  }
  return value;
}

}  // namespace

// A flag may repeat, and the last one wins because each occurrence sets its field again. "-h" is
// the same as "--help".
std::expected<TestnetOptions, std::string> parse_options(const std::vector<std::string>& args) {
  TestnetOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves the shared index onto the value it returns, so the loop's ++i then lands on the next
    // flag. A value-taking flag in last place yields "<flag> needs a value".
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", a));
      return args[++i];
    };
    // The next argument as a number of `out`'s type.
    auto number = [&]<typename T>(T& out) -> std::expected<void, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = parse_number<T>(a, *v);
      if (!n) return std::unexpected(n.error());
      out = *n;
      return {};
    };
    // A default-constructed expected<void> holds success, so branches that never call number pass
    // the check at the bottom of the loop.
    std::expected<void, std::string> r;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--force-relay") {
      o.force_relay = true;
    } else if (a == "--gateway-port") {
      r = number(o.gateway_port);
    } else if (a == "--stun-port") {
      r = number(o.stun_port);
    } else if (a == "--update-port") {
      r = number(o.update_port);
    } else if (a == "--relay-port") {
      r = number(o.relay_port);
    } else if (a == "--shape-kbit") {
      r = number(o.shape_kbit);
    } else if (a == "--shape-queue-ms") {
      r = number(o.shape_queue_ms);
    } else if (a == "--shape-delay-ms") {
      r = number(o.shape_delay_ms);
    } else if (a == "--seed") {
      r = number(o.seed);
    } else if (a == "--agent-paths") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (*v != "windows" && *v != "posix") {
        return std::unexpected(fmt::format("--agent-paths: windows or posix, not {}", *v));
      }
      o.agent_posix_paths = *v == "posix";
    } else if (a == "--support-agent") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (*v != "pc" && *v != "phone") {
        return std::unexpected(fmt::format("--support-agent: pc or phone, not {}", *v));
      }
      // Holds 0 for pc and 1 for phone, and stays empty when the flag is absent.
      o.support_agent = *v == "phone" ? 1 : 0;
    } else if (a == "--support-delay-ms") {
      r = number(o.support_delay_ms);
    } else if (a == "--prepared-video") {
      // Stored as raw text; its WxH[:N] form is not checked here but by parse_prepared_video.
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.prepared_video = *v;
    } else if (a == "--update-dir") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      o.update_dir = *v;
    } else if (a == "--state-dir" || a == "--accounts" || a == "--host" || a == "--agent-files") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (a == "--state-dir") o.state_dir = *v;
      if (a == "--accounts") o.accounts_file = *v;
      if (a == "--host") o.host = *v;
      if (a == "--agent-files") o.agent_files = *v;
    } else {
      // Positional words land here too, including the device subcommand word.
      return std::unexpected(fmt::format("unknown argument: {}", a));
    }
    // Reports a failure from number(). The string-valued branches return their own errors
    // directly.
    if (!r) return std::unexpected(r.error());
  }
  // --help skips this check, so a bare --help parses successfully.
  if (!o.help && o.state_dir.empty()) return std::unexpected("--state-dir is required");
  return o;
}

}  // namespace quonvel::testnet
