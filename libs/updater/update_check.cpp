/*
 * Carries out one update check: fetch the signed envelope, verify it into a manifest, and compare
 * the running executable's SHA-256 with the listed entry. When the listing is newer, it downloads
 * the build, matches it against the list and hands it to replace_executable. check_for_update only
 * gathers the inputs (the recorded executable path, the base URL and the build stamp) and passes
 * them to apply_update, which tests call directly. The executable path is process-wide state kept
 * under a mutex and set by set_current_exe_path before checks run. Failures come back as texts in
 * the expected's error.
 */
#include "updater/update_check.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/utf8.h"
#include "updater/build_settings.h"
#include "updater/os_helpers.h"

namespace quonvel::updater {

namespace {

// Guards exe_path_cell, which is written at start-up and read by each check, possibly from another
// thread.
std::mutex exe_path_mutex;
std::optional<std::filesystem::path> exe_path_cell;

// Hashes the running executable in pieces rather than holding a copy of it in memory.
std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& path) {
  auto failed = [&](int err) {
    return std::unexpected(fmt::format("{} 읽기 실패: {}", path.string(), os_error_text(err)));
  };
  // O_CLOEXEC keeps the descriptor out of any child process this process starts while the file is
  // open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    // A failure to create or set up the digest context is reported with ENOMEM's text, since no
    // errno applies.
    return failed(ENOMEM);
  }
  // Reads 64 KiB at a time, so memory use stays the same whatever the executable's size.
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return failed(EIO);
  std::string text;
  // Each digest byte is turned into text with format_byte_hex2; apply_update compares the result
  // with the listed sha256 as plain strings.
  for (unsigned int i = 0; i < length; ++i) text += format_byte_hex2(digest[i]);
  return text;
}

}  // namespace

std::optional<UpdateSettings> build_update_settings() {
  auto key = parse_public_key_hex(built_update_public_key_hex());
  // When the built key text does not parse there are no settings, so the caller has no check to
  // run.
  if (!key) return std::nullopt;
  UpdateSettings settings;
  settings.public_key = *key;
  settings.signing_context = std::string(built_signing_context());
  settings.default_base = std::string(built_default_update_base());
  return settings;
}

std::uint64_t build_stamp_value(std::string_view stamp) {
  // Exactly ten ASCII digits are required: "0000000001" gives 1, while nine digits or a letter
  // give 0. Ten digits fit in 64 bits, so the loop cannot overflow.
  if (stamp.size() != 10) return 0;
  std::uint64_t value = 0;
  for (char c : stamp) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

void set_current_exe_path(std::filesystem::path path) {
  std::lock_guard lock(exe_path_mutex);
  exe_path_cell = std::move(path);
}

std::optional<std::filesystem::path> current_exe_path() {
  std::lock_guard lock(exe_path_mutex);
  return exe_path_cell;
}

std::string update_base(std::string_view default_base) {
  // A value that is not valid UTF-8 falls back to the default instead of failing the check.
  if (const char* env = std::getenv("QUONVEL_UPDATE_BASE"); env && base::is_valid_utf8(env)) {
    return env;
  }
  return std::string(default_base);
}

std::expected<UpdateOutcome, std::string> check_for_update(
    const UpdateSettings& settings, std::optional<std::chrono::milliseconds> envelope_timeout,
    std::optional<std::chrono::milliseconds> file_timeout) {
  auto exe = current_exe_path();
  // An empty recorded path counts the same as an unset one.
  if (!exe || exe->empty()) return std::unexpected(std::string("실행 파일 경로 없음"));
  const std::string base = update_base(settings.default_base);
  // The name is joined by plain concatenation: a base of ".../dl" gives
  // ".../dlupdate-viewer.json".
  auto envelope = http_get_limited(fmt::format("{}{}", base, kEnvelopeName), kEnvelopeLimit,
                                   envelope_timeout, settings.http);
  if (!envelope) return std::unexpected(envelope.error());
  // The stamp is parsed here, so an ill-formed build stamp compares as 0 against issued.
  return apply_update(settings, *exe, *envelope, build_stamp_value(build_stamp()), base,
                      file_timeout);
}

std::expected<UpdateOutcome, std::string> apply_update(
    const UpdateSettings& settings, const std::filesystem::path& exe_path,
    std::string_view envelope, std::uint64_t stamp, std::string_view base,
    std::optional<std::chrono::milliseconds> file_timeout) {
  auto manifest = verify_envelope(settings.public_key, settings.signing_context, envelope);
  if (!manifest) return std::unexpected(manifest.error());

  const FileEntry* entry = nullptr;
  for (const FileEntry& file : manifest->files) {
    // The first entry named listed_exe_name is used; other entries, including one under the
    // running file's own name, are ignored.
    if (file.name == listed_exe_name) {
      entry = &file;
      break;
    }
  }
  if (entry == nullptr) return std::unexpected(fmt::format("목록에 {} 없음", listed_exe_name));

  // The running file is hashed before any download, so a missing or unreadable executable fails
  // after fetching only the envelope.
  auto running_hash = sha256_hex_of_file(exe_path);
  if (!running_hash) return std::unexpected(running_hash.error());
  // A listed hash in uppercase never matches: the list is expected to be lowercase.
  if (*running_hash == entry->sha256) return UpdateOutcome::up_to_date();
  // This test comes after the hash comparison, so an identical file is up to date whatever the
  // stamps say. Otherwise stamp 1800000000 against issued 1800000000 is not newer, while
  // 1799999999 goes on.
  if (stamp >= manifest->issued) return UpdateOutcome::not_newer();

  // The listed size is refused before downloading, and the download below is capped at the same
  // limit.
  if (entry->size > kExecutableLimit) {
    return std::unexpected(fmt::format("{}: 너무 큼({}바이트)", entry->name, entry->size));
  }
  auto file = http_get_limited(fmt::format("{}{}", base, entry->name), kExecutableLimit,
                               file_timeout, settings.http);
  if (!file) return std::unexpected(file.error());
  // Both size and hash must match before replace_executable sees the bytes, so a file that differs
  // from the list is never run.
  if (file->size() != entry->size || sha256_hex(*file) != entry->sha256) {
    return std::unexpected(fmt::format("{}: 받은 내용이 목록과 다름({}바이트, 목록 {}바이트)",
                                       entry->name, file->size(), entry->size));
  }

  // The new build may not be older than the running one, nor made after the list was issued.
  auto replaced = replace_executable(exe_path, *file, StampRange{stamp, manifest->issued});
  if (!replaced) return std::unexpected(replaced.error());
  return UpdateOutcome::updated(manifest->version, *replaced);
}

}  // namespace quonvel::updater
