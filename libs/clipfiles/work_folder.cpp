/*
 * Locates and manages the clip cache under base::cache_dir()/"quonvel_clip". There is an
 * ".incoming" folder of archives named by generation, and one folder per clip named by a 16-digit
 * hex key from clip_extract_key. A clip folder is listed only once a regular marker file is
 * present inside it. prune_clip_temp_dir dates each subfolder by that marker, or else by the
 * folder itself, and removes the oldest beyond CLIP_TEMP_KEEP. siphash13 and file_list_fingerprint
 * turn a path list into a 64-bit digest.
 */
#include "clipfiles/work_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/remove_tree.h"
#include "base/utf8.h"
#include "protocol/clip_bundle.h"

namespace quonvel::clipfiles {
namespace fs = std::filesystem;

fs::path clip_temp_dir() { return base::cache_dir() / "quonvel_clip"; }
fs::path clip_incoming_dir() { return clip_temp_dir() / ".incoming"; }
fs::path clip_incoming_archive(std::uint32_t gen) {
  // Zero padding gives fixed-width names: generation 255 becomes "000000ff.qvf".
  return clip_incoming_dir() / fmt::format("{:08x}.qvf", gen);
}
fs::path clip_temp_subdir(std::uint64_t key) {
  return clip_temp_dir() / fmt::format("{:016x}", key);
}
fs::path clip_complete_marker_path(const fs::path& folder) { return folder / kCompleteMarkerName; }

std::uint64_t clip_extract_key(std::uint64_t hash, std::uint32_t gen, std::uint64_t session_value) {
  // A zero hash falls back to the generation. Mixing in session_value gives the same clip a
  // different key in each session.
  std::uint64_t key = hash != 0 ? hash : gen;
  std::uint8_t bytes[16];
  // Both values are laid out little-endian: the key fills bytes 0 to 7 and session_value fills
  // bytes 8 to 15.
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(key >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(session_value >> (8 * i));
  }
  return protocol::fnv1a_update(protocol::FNV1A_OFFSET_BASIS, protocol::ByteView(bytes, 16));
}

std::optional<platform::PathList> list_completed_clip_dir(std::uint64_t key) {
  fs::path folder = clip_temp_subdir(key);
  struct stat st {};
  // lstat is used, so a link with the marker's name does not count; the marker must be a regular
  // file.
  if (::lstat(clip_complete_marker_path(folder).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  platform::PathList items;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An iteration error stops the loop and keeps the items gathered so far.
    if (ec) break;
    if (it->path().filename() != kCompleteMarkerName) items.push_back(it->path());
  }
  // A folder that holds only the marker is treated the same as one that is not finished.
  if (items.empty()) return std::nullopt;
  return items;
}

void prune_clip_temp_dir() {
  std::error_code ec;
  fs::directory_iterator it(clip_temp_dir(), ec);
  if (ec) return;
  struct Folder {
    fs::path path;
    std::int64_t key_ns;
  };
  auto mtime_ns = [](const fs::path& p, std::int64_t& out) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    out = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
  };
  std::vector<Folder> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec)) continue;
    std::int64_t key = 0;
    // The marker's time is preferred and the folder's own time is the fallback. If both lookups
    // fail, the key stays 0, so that folder sorts first and is pruned first.
    if (!mtime_ns(clip_complete_marker_path(it->path()), key)) (void)mtime_ns(it->path(), key);
    folders.push_back({it->path(), key});
  }
  if (folders.size() <= CLIP_TEMP_KEEP) return;
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return a.key_ns < b.key_ns; });
  // At this point size exceeds CLIP_TEMP_KEEP, so the subtraction cannot wrap. The size minus
  // CLIP_TEMP_KEEP oldest folders are removed.
  for (std::size_t i = 0; i < folders.size() - CLIP_TEMP_KEEP; ++i) {
    (void)base::remove_tree(folders[i].path);
  }
}

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13(const std::uint8_t* data, std::size_t len) {
  SipState s;  // the key is zero, so the initial constants stand unchanged
  // full is the number of bytes in whole 8-byte words; for a length of 13, full is 8 and 5 tail
  // bytes remain.
  std::size_t full = len / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Each word is loaded little-endian: data[i] becomes the lowest byte.
    for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + static_cast<std::size_t>(b)];
    s.block(m);
  }
  // The last word carries the low 8 bits of the length in its top byte and the tail bytes in its
  // low bytes. For a length of 13 this is 13 << 56 with bytes 8 to 12 below it.
  std::uint64_t last = std::uint64_t{len & 0xFF} << 56;
  for (std::size_t i = full; i < len; ++i) last |= std::uint64_t{data[i]} << (8 * (i - full));
  s.block(last);
  // Each block gets one round; after the last block, v2 is xored with 0xFF and three rounds finish
  // the hash.
  s.v2 ^= 0xFF;
  s.round(), s.round(), s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t file_list_fingerprint(const platform::PathList& paths) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t count = paths.size();
  // The path count leads the bytes as 8 little-endian bytes, so lists that differ only in length
  // hash differently.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  for (const fs::path& p : paths) {
    std::string text = base::to_valid_utf8(p.string());
    bytes.insert(bytes.end(), text.begin(), text.end());
    // 0xFF never occurs in valid UTF-8, so it separates names unambiguously: {"ab", "c"} and {"a",
    // "bc"} produce different bytes.
    bytes.push_back(0xFF);
  }
  return siphash13(bytes.data(), bytes.size());
}

}  // namespace quonvel::clipfiles
