#pragma once
// Test equipment for the self-update: temporary folders, an Ed25519 signer and a small
// certificate authority, both made at run time with the openssl command-line tool so that no
// key is ever stored in the repository.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "updater/manifest.h"

namespace quonvel::updater::testing {

using base::testing::TempDir;

// Runs `openssl` with the arguments (no shell); the error names the command when it fails.
std::expected<void, std::string> run_openssl(std::initializer_list<std::string_view> args);

void write_bytes(const std::filesystem::path& file, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& file);
std::string to_hex(std::string_view bytes);

// An Ed25519 key pair in `dir`, signing through the command line's raw-input mode.
class TestSigner {
 public:
  static std::expected<TestSigner, std::string> create(const std::filesystem::path& dir);
  const UpdatePublicKey& public_key() const { return public_key_; }
  // The 64-byte signature of `message` as raw bytes.
  std::string sign(std::string_view message) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path key_file_;
  UpdatePublicKey public_key_{};
};

// A CA, a server certificate it signed for 127.0.0.1, and an unrelated self-signed one.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  std::filesystem::path self_signed_cert;
  std::filesystem::path self_signed_key;
};
std::expected<TestPki, std::string> make_test_pki(const std::filesystem::path& dir);

}  // namespace quonvel::updater::testing
