/*
 * Builds the sender's plan of a clipboard file set and reads the same header on the receiving
 * side. The plan functions stat and walk files, adding a folder's entry before everything below
 * it, keeping entries, source paths and modification times in step, and tracking header_len and
 * total against CLIP_FILES_MAX_TOTAL. offer_hash folds a finished plan into one 64-bit value,
 * encode_clip_bundle_header writes its entries, and read_clip_bundle_header parses a header from
 * any BundleByteReader, checking counts, lengths and paths before allocating.
 */
#include "protocol/clip_bundle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_set>

#include "base/utf8.h"

namespace quonvel::protocol {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFnvPrime = 0x0000'0100'0000'01B3ull;
constexpr std::size_t kEntryPrealloc = 4'096;
// Directory flag, path length, a one-byte path and the size.
constexpr std::uint64_t kMinEntryBytes = 1 + 4 + 1 + 8;

// One flag byte, a four-byte path length and an eight-byte size around the path: a 5-byte path
// gives 18.
std::uint64_t entry_header_bytes(const std::string& path) { return 13 + path.size(); }

// Each addend is checked alone first so the sum cannot overflow: nothing is added to a plan unless
// this passed, so len stays within the limit and the sum below three times 2^31.
bool fits(const ClipBundlePlan& plan, std::uint64_t more_header, std::uint64_t more_content) {
  std::uint64_t len = plan.header_len + plan.total;
  return more_header <= CLIP_FILES_MAX_TOTAL && more_content <= CLIP_FILES_MAX_TOTAL &&
         len + more_header + more_content <= CLIP_FILES_MAX_TOTAL;
}

std::string name_text(const fs::path& p) { return base::to_valid_utf8(p.filename().string()); }

std::uint64_t mtime_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

std::uint64_t fnv_u64(std::uint64_t state, std::uint64_t v) {
  std::uint8_t le[8];
  // Fed as eight little-endian bytes: 0x0102 becomes 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return fnv1a_update(state, ByteView(le, 8));
}

// ASCII letters folded to lower case: the key two top-level names collide under.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `name`, or for a name already taken `name (2)`, `name (3)` ... with the number before a
// file's extension ("report (2).txt").
std::string unique_top_name(const std::string& name, bool is_dir,
                            std::unordered_set<std::string>& taken) {
  if (taken.insert(folded(name)).second) return name;
  // Folders take the number after the whole name; a file's extension starts at its last dot, so
  // "a.tar.gz" becomes "a.tar (2).gz".
  std::size_t dot = is_dir ? std::string::npos : name.rfind('.');
  if (dot == 0) dot = std::string::npos;  // ".profile" has no extension
  const std::string stem = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // Each returned candidate is also inserted into `taken`, so a later literal "report (2).txt" is
  // itself renumbered; the loop stops at the first free number.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (taken.insert(folded(candidate)).second) return candidate;
  }
}

}  // namespace

bool plan_add_file(const fs::path& full, const std::string& relative, ClipBundlePlan& plan) {
  struct stat st {};
  // stat follows links, so a link to a file is planned with its target's size and time; anything
  // but a regular file fails the add.
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (!fits(plan, entry_header_bytes(relative), size)) return false;
  // The three vectors grow together, one slot per file entry, so file_paths[i] and mtimes[i]
  // belong to the i-th file, not the i-th entry.
  plan.entries.push_back({false, relative, size});
  plan.file_paths.push_back(full);
  plan.mtimes.push_back(mtime_seconds(st));
  plan.total += size;
  plan.header_len += entry_header_bytes(relative);
  return true;
}

bool plan_add_dir_tree(const fs::path& full, const std::string& relative, ClipBundlePlan& plan) {
  // The folder's own entry is checked and added before its children, so it precedes them in the
  // header.
  if (!fits(plan, entry_header_bytes(relative), 0)) return false;
  plan.entries.push_back({true, relative, 0});
  plan.header_len += entry_header_bytes(relative);
  std::error_code ec;
  fs::directory_iterator it(full, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = name_text(it->path());
    // An empty name would become an empty path component, which the receiver refuses.
    if (name.empty()) continue;
    std::string child = relative + "/" + name;
    std::error_code kind_ec;
    // A link is planned as what it points to, except a link to a folder: following those
    // could loop forever.
    bool is_link = it->is_symlink(kind_ec);
    if (it->is_directory(kind_ec)) {
      if (is_link) continue;
      if (!plan_add_dir_tree(it->path(), child, plan)) return false;
    } else if (it->is_regular_file(kind_ec)) {
      if (!plan_add_file(it->path(), child, plan)) return false;
    }
  }
  return true;
}

std::optional<ClipBundlePlan> build_clip_bundle_plan(const std::vector<fs::path>& paths) {
  ClipBundlePlan plan;
  std::unordered_set<std::string> top_names;
  for (const fs::path& raw : paths) {
    fs::path path = raw;
    if (!path.has_filename()) path = path.parent_path();  // "dir/" names "dir"
    std::string name = name_text(path);
    if (name.empty()) continue;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      // Any failing item drops the whole plan rather than sending a partial set.
      if (!plan_add_dir_tree(path, unique_top_name(name, true, top_names), plan)) {
        return std::nullopt;
      }
    } else if (fs::is_regular_file(path, ec)) {
      if (!plan_add_file(path, unique_top_name(name, false, top_names), plan)) {
        return std::nullopt;
      }
    }
  }
  // Paths that are neither file nor folder were skipped, so a list of only those ends here empty.
  if (plan.entries.empty()) return std::nullopt;
  return plan;
}

std::uint64_t fnv1a_update(std::uint64_t state, ByteView bytes) {
  for (std::uint8_t b : bytes) state = (state ^ b) * kFnvPrime;
  return state;
}

std::uint64_t offer_hash(const ClipBundlePlan& plan) {
  // The count goes first and each path is preceded by its length, so neighbouring paths are not
  // run together; times come last, so touching a file changes the hash even with names and sizes
  // unchanged.
  std::uint64_t h = fnv_u64(FNV1A_OFFSET_BASIS, plan.entries.size());
  for (const ClipBundleEntry& e : plan.entries) {
    std::uint8_t dir = e.is_dir ? 1 : 0;
    h = fnv1a_update(h, ByteView(&dir, 1));
    h = fnv_u64(h, e.path.size());
    h = fnv1a_update(h, as_bytes(e.path));
    h = fnv_u64(h, e.size);
  }
  for (std::uint64_t m : plan.mtimes) h = fnv_u64(h, m);
  return h;
}

Bytes encode_clip_bundle_header(const std::vector<ClipBundleEntry>& entries) {
  Bytes out(CLIP_BUNDLE_MAGIC.begin(), CLIP_BUNDLE_MAGIC.end());
  // With the eight fixed bytes and 13 plus the path per entry, the output length equals the plan's
  // header_len.
  put_u32_be(out, static_cast<std::uint32_t>(entries.size()));
  for (const ClipBundleEntry& e : entries) {
    put_u8(out, e.is_dir ? 1 : 0);
    write_bytes_u32(out, std::string_view(e.path));
    put_u64_be(out, e.size);
  }
  return out;
}

bool is_safe_bundle_path(std::string_view path) {
  if (path.empty() || path.size() > CLIP_BUNDLE_MAX_PATH) return false;
  if (!base::is_valid_utf8(path)) return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
    return false;
  }
  // A leading '/' is absolute; a colon as second byte is a drive prefix such as "C:x".
  if (path.front() == '/' || (path.size() >= 2 && path[1] == ':')) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    // Splits at each '/'; a doubled or trailing slash yields an empty part and is refused, as is
    // "a/./b".
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::expected<std::vector<ClipBundleEntry>, std::string> read_clip_bundle_header(
    BundleByteReader& reader) {
  auto u32 = [&reader](std::uint32_t& v) {
    std::uint8_t b[4];
    if (!reader.read_exact(b, 4)) return false;
    v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
        b[3];
    return true;
  };
  std::uint8_t magic[4];
  if (!reader.read_exact(magic, 4) || std::memcmp(magic, CLIP_BUNDLE_MAGIC.data(), 4) != 0) {
    return std::unexpected("bad magic");
  }
  std::uint32_t count = 0;
  if (!u32(count)) return std::unexpected("truncated header");
  if (count > CLIP_BUNDLE_MAX_ENTRIES) return std::unexpected("too many entries");

  std::vector<ClipBundleEntry> entries;
  // A count is only a claim: reserve no more entries than the bytes left could hold.
  std::uint64_t room = kEntryPrealloc;
  // Each entry takes at least 14 bytes, so 140 bytes left allow at most 10 reserved slots; a
  // reader that cannot tell keeps the 4,096 cap.
  if (auto left = reader.remaining()) room = std::min<std::uint64_t>(room, *left / kMinEntryBytes);
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, room)));
  std::uint64_t path_bytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t dir = 0;
    std::uint32_t len = 0;
    if (!reader.read_exact(&dir, 1) || !u32(len)) return std::unexpected("truncated header");
    // The length is checked before the string is allocated, and the running total caps a header of
    // many entries that each pass alone.
    if (len > CLIP_BUNDLE_MAX_PATH) return std::unexpected("path too long");
    path_bytes += len;
    if (path_bytes > CLIP_BUNDLE_MAX_PATH_BYTES) return std::unexpected("header too large");
    std::string path(len, '\0');
    std::uint8_t size_bytes[8];
    if (!reader.read_exact(reinterpret_cast<std::uint8_t*>(path.data()), len) ||
        !reader.read_exact(size_bytes, 8)) {
      return std::unexpected("truncated header");
    }
    if (!is_safe_bundle_path(path)) return std::unexpected("unsafe path");
    // Slashes count components minus one: 64 components pass, 65 are refused.
    if (std::count(path.begin(), path.end(), '/') >= CLIP_BUNDLE_MAX_DEPTH) {
      return std::unexpected("path too deep");
    }
    std::uint64_t size = 0;
    for (std::uint8_t b : size_bytes) size = (size << 8) | b;
    // A folder's size field is read but replaced by 0.
    entries.push_back({dir != 0, std::move(path), dir != 0 ? 0 : size});
  }
  return entries;
}

bool MemoryBundleReader::read_exact(std::uint8_t* out, std::size_t len) {
  // Comparing with what remains instead of adding to pos_ cannot overflow; a short read consumes
  // nothing.
  if (bytes_.size() - pos_ < len) return false;
  if (len != 0) std::memcpy(out, bytes_.data() + pos_, len);
  pos_ += len;
  return true;
}

}  // namespace quonvel::protocol
