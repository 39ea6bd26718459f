// Signature text, Ed25519 verification and SHA-256 on OpenSSL.
#include <memory>

#include <openssl/evp.h>

#include "updater/manifest.h"
#include "updater/os_helpers.h"

namespace quonvel::updater {

namespace {

// Accepts both letter cases and returns -1 for anything else, which callers treat as a bad pair.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Deleter so the key made in verify_manifest_signature is freed on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

}  // namespace

// A "+" before one digit yields that digit alone, so "+a" gives 10. Otherwise both characters
// count: "3f" gives 3*16+15 = 63.
std::optional<std::uint8_t> next_hex_byte(std::string_view pair) {
  if (pair.size() != 2) return std::nullopt;
  if (pair[0] == '+') {
    int low = hex_digit(pair[1]);
    if (low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(low);
  }
  int high = hex_digit(pair[0]);
  int low = hex_digit(pair[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

// Each two characters become one byte via next_hex_byte, so "3f+a" decodes to {63, 10}.
std::expected<std::vector<std::uint8_t>, std::string> decode_signature_text(std::string_view text) {
  // Only ASCII bytes can form a valid pair, so a pair that would split a multi-byte character
  // fails like any other bad pair.
  if (text.size() % 2 != 0) return std::unexpected(std::string("서명 형식 오류"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto byte = next_hex_byte(text.substr(i, 2));
    if (!byte) return std::unexpected(std::string("서명 형식 오류"));
    bytes.push_back(*byte);
  }
  return bytes;
}

bool verify_manifest_signature(const UpdatePublicKey& key, std::string_view context,
                               std::string_view manifest_text,
                               const std::vector<std::uint8_t>& signature) {
  // Any failure, from the length to the key or context setup, ends as false rather than as an
  // error text.
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The null digest is the one-shot mode Ed25519 uses; EVP_DigestVerify then checks the whole
  // message at once.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Ed25519 signs the message in one piece, so context and text are joined first.
  std::string message;
  message.reserve(context.size() + manifest_text.size());
  message.append(context).append(manifest_text);
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Needs exactly 64 characters and two real hex digits per byte; the "+" form of next_hex_byte is
// not taken here.
std::optional<UpdatePublicKey> parse_public_key_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  UpdatePublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = hex_digit(hex[2 * i]);
    int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

// Lowercase with two digits always, so 0x0a gives "0a".
std::string format_byte_hex2(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[byte >> 4], kDigits[byte & 0x0f]};
}

// Returns an empty string if OpenSSL fails. Otherwise the 32-byte SHA-256 digest gives 64
// lowercase hex characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) text += format_byte_hex2(digest[i]);
  return text;
}

}  // namespace quonvel::updater
