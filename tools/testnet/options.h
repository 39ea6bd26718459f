#pragma once
// The command line of quonvel-testnet.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quonvel::testnet {

struct TestnetOptions {
  std::string host = "127.0.0.1";  // every service listens here (loopback)
  std::uint16_t gateway_port = 0;  // 0: a free port, printed at start
  std::uint16_t stun_port = 0;
  std::uint16_t relay_port = 0;
  bool force_relay = false;                   // agents never answer punches
  std::uint64_t seed = 1;                     // keys, codes and test data follow from it
  std::filesystem::path state_dir;            // everything the service writes goes here
  std::filesystem::path accounts_file;        // default: the sample beside the program
  std::filesystem::path agent_files;          // served to file managers; default: a sample tree
  bool agent_posix_paths = false;             // the agents serve their folder as / (else as C:)
  std::optional<std::uint8_t> support_agent;  // a customer's agent joins support sessions
  std::uint32_t support_delay_ms = 500;       // after the viewer's candidates
  std::filesystem::path update_dir;           // files served under /download/ (none: no server)
  std::uint16_t update_port = 0;
  // A slow link in front of the viewer (shaped_link.h), on the direct path and before the relay;
  // 0 kbit/s: none.
  std::uint64_t shape_kbit = 0;
  std::uint64_t shape_queue_ms = 500;
  std::uint64_t shape_delay_ms = 0;
  // Agents whose shown picture has this size send a loop made at start-up (prepared_video.h).
  std::string prepared_video;
  bool help = false;
};

// The --help text.
std::string usage_text();

// Reads argv[1..]; the error names the offending argument.
std::expected<TestnetOptions, std::string> parse_options(const std::vector<std::string>& args);

}  // namespace quonvel::testnet
