/*
 * Loads the service's accounts and their devices from JSON, then answers logins, one-time codes,
 * trusted-device tokens and device lookups, and tracks which devices are claimed. parse_accounts
 * turns the file into Account values and stops at the first bad member, with a message saying
 * where it is. A Directory then owns those accounts. Its public methods take mutex_, and the find_
 * helpers take no lock, so they are called from inside those methods. A claim marks a device busy
 * and records the user's slot until release clears both.
 */
#include "testnet/directory.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quonvel::testnet {

using nlohmann::json;

namespace {

// Reads a member of the expected JSON type, or the default when the member is absent.
template <typename T>
T member(const json& obj, const char* key, T fallback, const std::string& where) {
  // An absent or null member falls back to the default, so a file may leave out anything optional
  // or give it as null.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  auto wrong = [&] {
    return std::runtime_error(fmt::format("{}: \"{}\" has the wrong type or range", where, key));
  };
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // nlohmann converts out-of-range numbers by truncation; a seat count of 300 is an error.
    if (!it->is_number_integer()) throw wrong();
    // Unsigned and signed JSON integers are range-checked against T separately, so 300 for a
    // one-byte field or -1 for an unsigned one throws instead of being truncated.
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw wrong();
      return static_cast<T>(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())) {
      throw wrong();
    }
    return static_cast<T>(v);
  } else {
    // Other types, strings and bools among them, rely on nlohmann's own type check, whose
    // exception becomes the same message naming where and key.
    try {
      return it->get<T>();
    } catch (const json::exception&) {
      throw wrong();
    }
  }
}

template <typename T>
T required(const json& obj, const char* key, const std::string& where) {
  if (!obj.contains(key)) throw std::runtime_error(fmt::format("{}: \"{}\" missing", where, key));
  return member<T>(obj, key, T{}, where);
}

client_core::DeviceEntry parse_device(const json& d, const std::string& where) {
  if (!d.is_object()) throw std::runtime_error(where + ": not an object");
  client_core::DeviceEntry e;
  e.device_id = required<std::string>(d, "device_id", where);
  e.alias = required<std::string>(d, "alias", where);
  e.online = member<bool>(d, "online", false, where);
  e.busy = member<bool>(d, "busy", false, where);
  e.relay_wol_capable = member<bool>(d, "relay_wol_capable", false, where);
  e.router_wol_capable = member<bool>(d, "router_wol_capable", false, where);
  if (d.contains("ddns_host") && !d["ddns_host"].is_null()) {
    e.ddns_host = member<std::string>(d, "ddns_host", "", where);
  }
  // Port 9 is used when the member is absent.
  e.wol_forward_port = member<std::uint16_t>(d, "wol_forward_port", 9, where);
  e.locked = member<bool>(d, "locked", false, where);
  // This runs after the reads, so a device_id given as empty or as null is refused here.
  if (e.device_id.empty()) throw std::runtime_error(where + ": empty device_id");
  return e;
}

}  // namespace

std::expected<std::vector<Account>, std::string> parse_accounts(std::string_view text) {
  try {
    json root = json::parse(text);
    if (!root.is_object() || !root.contains("accounts") || !root["accounts"].is_array()) {
      return std::unexpected("the file needs an \"accounts\" array");
    }
    std::vector<Account> out;
    // Device ids are gathered over the whole file, so an id is refused even when it appears under
    // two different accounts.
    std::vector<std::string> device_ids;
    for (std::size_t i = 0; i < root["accounts"].size(); ++i) {
      const json& a = root["accounts"][i];
      std::string where = fmt::format("accounts[{}]", i);
      if (!a.is_object()) return std::unexpected(where + ": not an object");
      Account acc;
      acc.login_id = required<std::string>(a, "login_id", where);
      acc.password = required<std::string>(a, "password", where);
      // Login, password and user id are required; email and display name default to the login id,
      // and seat_count defaults to 1.
      acc.user_id = required<std::int64_t>(a, "user_id", where);
      acc.email = member<std::string>(a, "email", acc.login_id, where);
      acc.display_name = member<std::string>(a, "display_name", acc.login_id, where);
      acc.seat_count = member<std::uint8_t>(a, "seat_count", 1, where);
      acc.otp = member<bool>(a, "otp", false, where);
      acc.locked = member<bool>(a, "locked", false, where);
      if (a.contains("devices")) {
        if (!a["devices"].is_array()) return std::unexpected(where + ": devices is not an array");
        for (std::size_t j = 0; j < a["devices"].size(); ++j) {
          const std::string at = fmt::format("{}.devices[{}]", where, j);
          auto e = parse_device(a["devices"][j], at);
          if (std::ranges::find(device_ids, e.device_id) != device_ids.end()) {
            return std::unexpected(fmt::format("device {} listed twice", e.device_id));
          }
          device_ids.push_back(e.device_id);
          // peer_kind is read from the device's own object, with 0 as the default.
          auto kind = member<std::uint8_t>(a["devices"][j], "peer_kind", 0, at);
          acc.devices.push_back(
              Device{std::move(e), parse_agent_screen(a["devices"][j], at), kind});
        }
      }
      // Duplicate logins are looked for only after the account's devices were read, so a bad
      // device in a duplicate account is reported first.
      for (const auto& other : out) {
        if (other.login_id == acc.login_id) {
          return std::unexpected(fmt::format("login {} listed twice", acc.login_id));
        }
      }
      out.push_back(std::move(acc));
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string mask_email(std::string_view email) {
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return "***";
  return fmt::format("{}***{}", email.substr(0, 1), email.substr(at));
}

Directory::Directory(std::vector<Account> accounts, std::uint64_t seed)
    : accounts_(std::move(accounts)), rng_(seed) {}

Account* Directory::find_account(const std::string& login_id) {
  for (auto& a : accounts_) {
    if (a.login_id == login_id) return &a;
  }
  return nullptr;
}

const Account* Directory::find_account(const std::string& login_id) const {
  return const_cast<Directory*>(this)->find_account(login_id);
}

Device* Directory::find_device(const std::string& device_id) {
  for (auto& a : accounts_) {
    for (auto& d : a.devices) {
      if (d.entry.device_id == device_id) return &d;
    }
  }
  return nullptr;
}

std::expected<Account, LoginRefusal> Directory::check(const std::string& login_id,
                                                      const std::string& password) const {
  std::lock_guard lock(mutex_);
  const Account* a = find_account(login_id);
  // An unknown login and a wrong password get the same refusal; the account's lock is reported
  // only once the password matched.
  if (a == nullptr || a->password != password) {
    return std::unexpected(LoginRefusal{"아이디 또는 비밀번호가 올바르지 않습니다.", false});
  }
  if (a->locked) return std::unexpected(LoginRefusal{"잠긴 계정입니다.", true});
  // The account is returned by value, so the caller holds nothing inside the locked state.
  return *a;
}

bool Directory::trusted(const std::string& login_id, const std::string& token) const {
  std::lock_guard lock(mutex_);
  if (token.empty()) return false;
  return std::ranges::any_of(
      tokens_, [&](const auto& t) { return t.first == login_id && t.second == token; });
}

std::string Directory::new_code(const std::string& login_id) {
  std::lock_guard lock(mutex_);
  // The draw is taken modulo 1000000 and zero-padded to six digits, so a draw of 123000042 gives
  // "000042".
  std::string code = fmt::format("{:06}", rng_() % 1000000);
  // Any earlier code for this login is dropped, so only the newest one redeems.
  std::erase_if(codes_, [&](const auto& c) { return c.first == login_id; });
  codes_.emplace_back(login_id, code);
  return code;
}

void Directory::ask_code_again(const std::string& login_id) {
  std::lock_guard lock(mutex_);
  code_again_.push_back(login_id);
}

bool Directory::take_code_again(const std::string& login_id) {
  std::lock_guard lock(mutex_);
  // std::erase removes every queued entry for the login, so repeated requests are answered by a
  // single true.
  return std::erase(code_again_, login_id) != 0;
}

std::optional<std::string> Directory::redeem_code(const std::string& login_id,
                                                  const std::string& code, bool trust_device,
                                                  bool& ok) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(codes_, [&](const auto& c) { return c.first == login_id; });
  ok = it != codes_.end() && it->second == code;
  // nullopt comes back both on failure and on success without trust_device, so callers read ok to
  // tell the two apart.
  if (!ok) return std::nullopt;
  codes_.erase(it);  // one use only
  if (!trust_device) return std::nullopt;
  // Two draws give a 32-character hex token; tokens are added here and never removed.
  std::string token = fmt::format("{:016x}{:016x}", rng_(), rng_());
  tokens_.emplace_back(login_id, token);
  return token;
}

std::vector<std::uint8_t> Directory::in_use_slots(std::int64_t user_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out;
  for (const auto& c : claims_) {
    if (c.user_id == user_id) out.push_back(c.slot_no);
  }
  return out;
}

std::vector<client_core::DeviceEntry> Directory::devices(const std::string& login_id) const {
  std::lock_guard lock(mutex_);
  std::vector<client_core::DeviceEntry> out;
  if (const Account* a = find_account(login_id)) {
    for (const auto& d : a->devices) out.push_back(d.entry);
  }
  return out;
}

std::optional<client_core::DeviceEntry> Directory::device(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  if (Device* d = const_cast<Directory*>(this)->find_device(device_id)) return d->entry;
  return std::nullopt;
}

std::uint8_t Directory::peer_kind(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  Device* d = const_cast<Directory*>(this)->find_device(device_id);
  // An unknown device reads as kind 0.
  return d != nullptr ? d->peer_kind : 0;
}

bool Directory::rename(const std::string& login_id, const std::string& device_id,
                       const std::string& alias) {
  std::lock_guard lock(mutex_);
  // Only devices in the given login's own account can be renamed.
  Account* a = find_account(login_id);
  if (a == nullptr) return false;
  for (auto& d : a->devices) {
    if (d.entry.device_id == device_id) {
      d.entry.alias = alias;
      return true;
    }
  }
  return false;
}

bool Directory::remove(const std::string& login_id, const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Account* a = find_account(login_id);
  if (a == nullptr) return false;
  return std::erase_if(a->devices,
                       [&](const Device& d) { return d.entry.device_id == device_id; }) > 0;
}

std::optional<std::string> Directory::set_online(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Device* d = find_device(device_id);
  if (d == nullptr) return std::nullopt;
  // Only marks a device online; nothing in this file sets a device offline again.
  d->entry.online = true;
  return d->entry.alias;
}

std::optional<std::string> Directory::online_neighbour(const std::string& login_id,
                                                       const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  const Account* a = find_account(login_id);
  if (a == nullptr) return std::nullopt;
  for (const auto& d : a->devices) {
    // Returns the first other online device in the account's order, if there is one.
    if (d.entry.device_id != device_id && d.entry.online) return d.entry.alias;
  }
  return std::nullopt;
}

bool Directory::claim(const std::string& device_id, std::uint8_t slot_no, std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  Device* d = find_device(device_id);
  // The device must exist, be online and not be busy, so through claim a device holds at most one
  // claim at a time.
  if (d == nullptr || !d->entry.online || d->entry.busy) return false;
  d->entry.busy = true;
  claims_.push_back(Claim{device_id, slot_no, user_id});
  return true;
}

void Directory::release(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  if (Device* d = find_device(device_id)) d->entry.busy = false;
  // Releasing a device that is unknown or not claimed changes nothing.
  std::erase_if(claims_, [&](const Claim& c) { return c.device_id == device_id; });
}

std::string Directory::random_hex(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  std::string out;
  // Each byte is the low eight bits of one draw, written as two hex digits, so the result has
  // 2*bytes characters.
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rng_() & 0xff);
  return out;
}

}  // namespace quonvel::testnet
