/*
 * Builds and recognises the names of recording part files in one folder, rotates old recordings
 * and measures free space. A base name is the fixed prefix, a zero-padded local stamp, '_' and the
 * cleaned agent text. choose_base_name adds a numeric suffix until part_file_name_taken finds
 * neither part 1 nor part 2 on disk, and format_part_file_name turns a base into file names.
 * recording_group_key reads that same layout back, and prune_recordings groups a folder's files by
 * it and deletes whole groups, oldest first.
 */
#include "recorder/store.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quonvel::recorder {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "Quonvel_";
// The 24 bytes of prefix, stamp and '_' plus at least one byte of agent text, so a stem ending
// right after the '_' is rejected.
constexpr std::size_t kMinStemBytes = 25;
constexpr std::size_t kAgentStart = 24;  // first byte after "Quonvel_yyyymmdd-hhmmss_"

// C0 controls, DEL and C1 controls become '-', as do path and wildcard characters and '_'; without
// '_', agent text cannot form the "_p" marker that recording_group_key reads as a part suffix.
bool replaced_in_agent_text(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return std::u32string_view(U"\"*/:<>?\\_|").find(cp) != std::u32string_view::npos;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with_mp4(std::string_view name) {
  // Only ASCII letters are lowered, so ".MP4" and ".Mp4" match as well.
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return ext == ".mp4";
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  // lstat examines the link itself, so a link whose target is missing still counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string agent_file_text(const RecordingInfo& info) {
  std::string_view source = base::trim_white_space(info.agent_name);
  // The identifier is used only when the trimmed name is empty.
  if (source.empty()) source = base::trim_white_space(info.agent_id);

  std::string cleaned;
  std::size_t pos = 0;
  while (pos < source.size()) {
    // decode_utf8 reads one code point and moves pos past its bytes.
    const char32_t cp = base::decode_utf8(source, pos);
    base::append_utf8(cleaned, replaced_in_agent_text(cp) ? U'-' : cp);
  }
  // Dots are stripped after replacement and trimming is repeated because dot runs can hide spaces:
  // " . . " trims to ". .", loses its outer dots to leave " ", then trims to empty and yields
  // "agent".
  std::string_view text = base::trim_white_space(cleaned);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  text = base::trim_white_space(text);

  std::string out;
  std::size_t chars = 0;
  pos = 0;
  // The cap counts code points, not bytes, so a three-byte Hangul syllable counts once.
  while (pos < text.size() && chars < kAgentTextMaxChars) {
    base::append_utf8(out, base::decode_utf8(text, pos));
    ++chars;
  }
  return out.empty() ? "agent" : out;
}

std::string choose_base_name(const fs::path& folder, const RecordingInfo& info,
                             WallTime first_part_start) {
  const LocalDateTime t = local_date_time(first_part_start);
  // Zero padding gives every stamp a fixed width, so byte-wise order of names is time order.
  const std::string base =
      fmt::format("{}{:04}{:02}{:02}-{:02}{:02}{:02}_{}", kPrefix, t.year, t.month, t.day, t.hour,
                  t.minute, t.second, agent_file_text(info));
  if (!part_file_name_taken(folder, base)) return base;
  // Suffixes start at 2; when "-2" through "-9999" are all taken, "-x" is returned without another
  // check.
  for (int j = 2; j <= 9999; ++j) {
    std::string candidate = fmt::format("{}-{}", base, j);
    if (!part_file_name_taken(folder, candidate)) return candidate;
  }
  return fmt::format("{}-x", base);
}

std::string format_part_file_name(std::string_view base, std::uint32_t part_number) {
  // Parts 0 and 1 share the plain name, so the first part never carries "_p".
  if (part_number <= 1) return fmt::format("{}{}", base, ".mp4");
  return fmt::format("{}_p{}{}", base, part_number, ".mp4");
}

// Only parts 1 and 2 are probed, so a folder that holds just a third part of a base leaves that
// base free.
bool part_file_name_taken(const fs::path& folder, std::string_view base) {
  // A dangling link still occupies the name for an exclusive create, so it counts as taken.
  return exists_no_follow(folder / format_part_file_name(base, 1)) ||
         exists_no_follow(folder / format_part_file_name(base, 2));
}

std::optional<std::string> recording_group_key(std::string_view name) {
  if (!base::is_valid_utf8(name) || !ends_with_mp4(name)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 4);
  if (stem.size() < kMinStemBytes || !stem.starts_with(kPrefix)) return std::nullopt;
  // Offsets follow the prefix layout: eight date digits at 8, '-' at 16, six time digits at 17,
  // '_' at 23.
  if (!all_digits(stem.substr(8, 8)) || stem[16] != '-' || !all_digits(stem.substr(17, 6)) ||
      stem[23] != '_') {
    return std::nullopt;
  }
  // "_p" is a suffix only at or after the agent text and only with one or more digits after it.
  // "Quonvel_20250101-120000_p2" keeps "_p2" because that '_' sits at 23, and "_p12a" stays in the
  // key.
  const std::size_t p = stem.rfind("_p");
  if (p != std::string_view::npos && p >= kAgentStart && p + 2 < stem.size() &&
      all_digits(stem.substr(p + 2))) {
    return std::string(stem.substr(0, p));
  }
  return std::string(stem);
}

std::vector<fs::path> prune_recordings(const fs::path& folder, std::uint64_t keep_count,
                                       const std::vector<std::string>& protected_names) {
  std::vector<fs::path> deleted;
  std::map<std::string, std::vector<fs::path>> groups;  // ordered by key, byte-wise
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return deleted;
  // A failed increment ends the listing, but the files already grouped are still pruned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // symlink_status: a link is never a recording, whatever it points at.
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    const std::string name = it->path().filename().string();
    // Names that yield no key are never removed.
    if (auto key = recording_group_key(name)) groups[*key].push_back(it->path());
  }

  std::uint64_t kept = 0;
  // Reverse key order is newest first, because keys share the prefix and then differ in the
  // fixed-width stamp.
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    const bool is_protected = std::find(protected_names.begin(), protected_names.end(), g->first) !=
                              protected_names.end();
    // Protected groups also raise kept, wherever they stand. With keep 2 and A protected among A
    // to D, D and C fill the count, B is deleted, and A survives as a third.
    if (is_protected || kept < keep_count) {
      ++kept;
      continue;
    }
    for (const fs::path& file : g->second) {
      std::error_code rm_ec;
      // A file that cannot be removed is left out of the result, and the rest of its group is
      // still tried.
      if (fs::remove(file, rm_ec) && !rm_ec) deleted.push_back(file);
    }
  }
  return deleted;
}

std::optional<std::uint64_t> free_disk_space(const fs::path& folder) {
  struct statvfs st {};
  // A failing statvfs, for example on a missing folder, gives none.
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace quonvel::recorder
