#pragma once
// The accounts and registered PCs the gateway serves, read from a JSON file at start. Changes
// (renames, removals, wake-ups, busy PCs) live in memory only: the file is never rewritten.
// Shared by the gateway's connection threads; every method locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_core/server_msg.h"
#include "testnet/agent_screen.h"

namespace quonvel::testnet {

struct Device {
  client_core::DeviceEntry entry;
  AgentScreenConfig screen;    // what its agent shows
  std::uint8_t peer_kind = 0;  // what its agent says it is: 0 a PC, 1 a phone
};

struct Account {
  std::string login_id;
  std::string password;
  std::string email;
  std::int64_t user_id = 0;
  std::string display_name;
  std::uint8_t seat_count = 1;
  bool otp = false;     // a sign-in from an untrusted device needs the e-mail code
  bool locked = false;  // every sign-in is refused as locked
  std::vector<Device> devices;
};

// The account file is read whole; larger files are refused rather than loaded.
inline constexpr std::uintmax_t kMaxAccountsFile = 1 << 20;

// Parses the account file's JSON text. The error names what is wrong.
std::expected<std::vector<Account>, std::string> parse_accounts(std::string_view json);

// "d***@example.com": the first character of the local part, then stars.
std::string mask_email(std::string_view email);

// Why a credential check failed, as the gateway's login_failed carries it.
struct LoginRefusal {
  std::string reason;
  bool locked = false;
};

class Directory {
 public:
  Directory(std::vector<Account> accounts, std::uint64_t seed);

  // Checks login id and password; a locked account is refused as locked.
  std::expected<Account, LoginRefusal> check(const std::string& login_id,
                                             const std::string& password) const;

  // True when `token` was handed out to this login by a trusted code check.
  bool trusted(const std::string& login_id, const std::string& token) const;
  // A new six-digit code for this login (replacing an earlier one).
  std::string new_code(const std::string& login_id);
  // Consumes the code when it matches; a trusted device token when asked for.
  std::optional<std::string> redeem_code(const std::string& login_id, const std::string& code,
                                         bool trust_device, bool& ok);
  // The next code check of this login, right or wrong, is answered with a new code request (the
  // service mailing a code again): for tests of the viewer's code card.
  void ask_code_again(const std::string& login_id);
  bool take_code_again(const std::string& login_id);
  // Slot numbers of the account's sessions in progress.
  std::vector<std::uint8_t> in_use_slots(std::int64_t user_id) const;

  std::vector<client_core::DeviceEntry> devices(const std::string& login_id) const;
  std::optional<client_core::DeviceEntry> device(const std::string& device_id) const;
  // The device's "peer_kind" (0 for an unknown device).
  std::uint8_t peer_kind(const std::string& device_id) const;
  bool rename(const std::string& login_id, const std::string& device_id, const std::string& alias);
  bool remove(const std::string& login_id, const std::string& device_id);
  // Marks the device online; its alias for the notice, or nullopt when unknown.
  std::optional<std::string> set_online(const std::string& device_id);
  // Another online PC of the same account, to send a wake signal through.
  std::optional<std::string> online_neighbour(const std::string& login_id,
                                              const std::string& device_id) const;
  // Marks a device busy for a session; false when it is unknown, offline or busy already.
  bool claim(const std::string& device_id, std::uint8_t slot_no, std::int64_t user_id);
  void release(const std::string& device_id);

  // Random text from the seeded generator (session keys, tokens).
  std::string random_hex(std::size_t bytes);

 private:
  Account* find_account(const std::string& login_id);
  const Account* find_account(const std::string& login_id) const;
  Device* find_device(const std::string& device_id);

  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  std::vector<std::pair<std::string, std::string>> codes_;   // login id, code
  std::vector<std::pair<std::string, std::string>> tokens_;  // login id, device token
  std::vector<std::string> code_again_;                      // login ids
  struct Claim {
    std::string device_id;
    std::uint8_t slot_no;
    std::int64_t user_id;
  };
  std::vector<Claim> claims_;
  std::mt19937_64 rng_;
};

}  // namespace quonvel::testnet
