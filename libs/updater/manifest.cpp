/*
 * Reads the published update list from bytes in memory and proves it genuine. read_envelope and
 * read_manifest parse the bytes with the strict JSON reader. record_fields returns each record's
 * fields in the order of a name table, and a typed getter reads each slot; the first failure is
 * returned as it stands. verify_envelope chains the steps: size cap, envelope, signature text,
 * signature over context and manifest text, manifest, format. Only text whose signature matches is
 * ever given to the manifest reader.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

#include "updater/strict_json.h"

namespace quonvel::updater {

namespace {

// The order of each table fixes the index read below. It is also the position order of the array
// form, and the names appear in duplicate or missing field failures.
constexpr std::string_view kEnvelopeFields[] = {"manifest", "signature"};
constexpr std::string_view kManifestFields[] = {"format", "issued", "version", "files"};
constexpr std::string_view kFileEntryFields[] = {"name", "size", "sha256"};

std::expected<FileEntry, std::string> read_file_entry(const JsonValue& value) {
  // The "struct FileEntry" label appears in this record's failure texts.
  auto fields = record_fields(value, "struct FileEntry", kFileEntryFields);
  if (!fields) return std::unexpected(fields.error());
  FileEntry entry;
  auto name = field_string(*(*fields)[0], "name");
  if (!name) return std::unexpected(name.error());
  auto size = field_u64(*(*fields)[1], "size");
  if (!size) return std::unexpected(size.error());
  auto sha = field_string(*(*fields)[2], "sha256");
  if (!sha) return std::unexpected(sha.error());
  return FileEntry{std::move(*name), *size, std::move(*sha)};
}

}  // namespace

std::expected<Envelope, std::string> read_envelope(std::string_view bytes) {
  auto root = parse_strict_json(bytes);
  if (!root) return std::unexpected(root.error());
  auto fields = record_fields(*root, "struct Envelope", kEnvelopeFields);
  if (!fields) return std::unexpected(fields.error());
  auto manifest = field_string(*(*fields)[0], "manifest");
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = field_string(*(*fields)[1], "signature");
  if (!signature) return std::unexpected(signature.error());
  return Envelope{std::move(*manifest), std::move(*signature)};
}

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  auto root = parse_strict_json(text);
  if (!root) return std::unexpected(root.error());
  auto fields = record_fields(*root, "struct Manifest", kManifestFields);
  if (!fields) return std::unexpected(fields.error());
  Manifest manifest;
  auto format = field_u32(*(*fields)[0], "format");
  if (!format) return std::unexpected(format.error());
  manifest.format = *format;
  auto issued = field_u64(*(*fields)[1], "issued");
  if (!issued) return std::unexpected(issued.error());
  manifest.issued = *issued;
  auto version = field_string(*(*fields)[2], "version");
  if (!version) return std::unexpected(version.error());
  manifest.version = std::move(*version);
  auto files = field_array(*(*fields)[3], "files");
  if (!files) return std::unexpected(files.error());
  // Reserving from the array's length means the vector grows once, however many entries the signed
  // list holds.
  manifest.files.reserve((*files)->size());
  for (const JsonValue& item : **files) {
    auto entry = read_file_entry(item);
    if (!entry) return std::unexpected(entry.error());
    manifest.files.push_back(std::move(*entry));
  }
  return manifest;
}

std::expected<Manifest, std::string> verify_envelope(const UpdatePublicKey& key,
                                                     std::string_view context,
                                                     std::string_view envelope_bytes) {
  // The size is checked before any parsing, so a long input never reaches the reader. The bound is
  // inclusive: 65,536 bytes pass and 65,537 fail.
  if (envelope_bytes.size() > kEnvelopeLimit) {
    return std::unexpected(fmt::format("목록이 너무 큼({}바이트)", envelope_bytes.size()));
  }
  auto envelope = read_envelope(envelope_bytes);
  if (!envelope) return std::unexpected(fmt::format("목록 형식 오류: {}", envelope.error()));
  auto signature = decode_signature_text(envelope->signature);
  if (!signature) return std::unexpected(signature.error());
  if (!verify_manifest_signature(key, context, envelope->manifest, *signature)) {
    return std::unexpected(std::string("서명이 맞지 않음"));
  }
  // Only a signed text reaches the manifest reader.
  auto manifest = read_manifest(envelope->manifest);
  if (!manifest) return std::unexpected(fmt::format("목록 내용 오류: {}", manifest.error()));
  // The format can only be checked after the manifest is read. Any value but 1 fails with the
  // value in the text, as in "모르는 목록 형식 2".
  if (manifest->format != 1) {
    return std::unexpected(fmt::format("모르는 목록 형식 {}", manifest->format));
  }
  return manifest;
}

}  // namespace quonvel::updater
