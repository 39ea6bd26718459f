#pragma once
// A resident agent: `quonvel-testnet [--state-dir DIR ...] device --gateway wss://HOST:PORT
// --device ID [--ca FILE]` plays one registered PC from a host of its own, as real remote
// agents are resident services. It keeps a websocket to the gateway and, whenever the gateway
// starts a session for its device, runs the agent side there: candidates from its own STUN
// request, punching, the handshake, KCP and the test pattern.

#include <signal.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "testnet/options.h"

namespace quonvel::testnet {

struct ResidentOptions {
  std::string gateway_url;
  std::string device_id;
  std::filesystem::path ca_file;  // empty: QUONVEL_CA_FILE or the system's roots
};

// Reads the arguments after "device"; the error names the offending one.
std::expected<ResidentOptions, std::string> parse_resident_options(
    const std::vector<std::string>& args);

// Points the XDG folders every library writes to into `state`, so the service's files stay
// together.
std::expected<void, std::string> confine_files(const std::filesystem::path& state);

// Makes `state_dir` (a private folder) and confines the libraries' files to it: the folder as an
// absolute path, or the error.
std::expected<std::filesystem::path, std::string> prepare_state_dir(
    const std::filesystem::path& state_dir);

// Blocks SIGTERM and SIGINT in this thread and in every thread it starts from here on, so that
// sigwait on the returned set takes them.
sigset_t block_stop_signals();

// Runs until SIGTERM or SIGINT; the exit status.
int run_resident(const TestnetOptions& common, const ResidentOptions& options);

}  // namespace quonvel::testnet
