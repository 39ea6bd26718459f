#pragma once
// The signed update list: the envelope as published, the manifest it carries as text, and the
// checks that prove it genuine. Everything here works on bytes in memory; no thread of its own.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quonvel::updater {

// "update-viewer.json": the manifest text and the signature over it in hexadecimal.
struct Envelope {
  std::string manifest;
  std::string signature;
};

struct FileEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

struct Manifest {
  std::uint32_t format = 0;
  std::uint64_t issued = 0;  // Unix seconds, compared with the build stamp
  std::string version;
  std::vector<FileEntry> files;
};

using UpdatePublicKey = std::array<std::uint8_t, 32>;

// The envelope may be at most this long before it is read at all.
inline constexpr std::size_t kEnvelopeLimit = 65'536;

// Readers of the published records; the error is the JSON reader's description.
std::expected<Envelope, std::string> read_envelope(std::string_view bytes);
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// One byte from the start of `pair` (two bytes): two hexadecimal digits of either case, or a
// plus sign and one digit. The lenient plus form is what the signing side's tools accept too.
std::optional<std::uint8_t> next_hex_byte(std::string_view pair);

// The signature text as bytes; fails with "서명 형식 오류". The byte count is not checked here.
std::expected<std::vector<std::uint8_t>, std::string> decode_signature_text(std::string_view text);

// Ed25519 verification of `signature` over `context` followed by `manifest_text`.
bool verify_manifest_signature(const UpdatePublicKey& key, std::string_view context,
                               std::string_view manifest_text,
                               const std::vector<std::uint8_t>& signature);

// Reads a key given as 64 hexadecimal digits.
std::optional<UpdatePublicKey> parse_public_key_hex(std::string_view hex);

// The envelope's checks in order: size, envelope, signature text, signature, manifest, format.
// Yields the manifest or the failure text.
std::expected<Manifest, std::string> verify_envelope(const UpdatePublicKey& key,
                                                     std::string_view context,
                                                     std::string_view envelope_bytes);

// One byte as two lowercase hexadecimal digits.
std::string format_byte_hex2(std::uint8_t byte);
// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quonvel::updater
