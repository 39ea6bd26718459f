/*
 * Encodes and decodes file-transfer messages: a tag byte, a 32-bit big-endian id, then the body
 * fields, with strings and blobs behind 32-bit length prefixes. encode_body picks the fields by
 * type at compile time. decode_file_body reads them back per tag in the same order, so both must
 * change together. List counts are checked against the remaining bytes before anything is
 * reserved. The file also sends messages to an AppMessageSink, turns an undecodable listing into
 * an Error with the same id, and hands out non-zero request ids.
 */
#include "protocol/file_msg.h"

#include <algorithm>
#include <type_traits>

namespace quonvel::protocol {
namespace {

// The smallest wire size of one listing entry: empty name, is_dir, size, modified.
constexpr std::uint64_t kMinListingEntryBytes = 4 + 1 + 8 + 8;
// The smallest string is its 4-byte length prefix with no text; this bounds the number of drive
// roots.
constexpr std::uint64_t kMinStringBytes = 4;

// This stays false for every type, so the static_assert below fires only for a body type that no
// branch handles.
template <class>
inline constexpr bool kAlwaysFalse = false;

// A string goes out as its raw bytes behind a 32-bit length, with no UTF-8 check here.
void write_str(Bytes& out, const std::string& s) { write_bytes_u32(out, std::string_view(s)); }

void encode_body(Bytes& out, const FileMsg::Body& body) {
  std::visit(
      [&out](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // Every body type must match one branch, so a variant added without a branch fails to
        // compile.
        if constexpr (std::is_same_v<T, FileMsg::ListDir> || std::is_same_v<T, FileMsg::Download> ||
                      std::is_same_v<T, FileMsg::Delete> || std::is_same_v<T, FileMsg::NewFolder> ||
                      std::is_same_v<T, FileMsg::OpenFolder>) {
          write_str(out, m.path);
        } else if constexpr (std::is_same_v<T, FileMsg::DirListing>) {
          put_u32_be(out, static_cast<std::uint32_t>(m.entries.size()));
          for (const ListingEntry& e : m.entries) {
            write_str(out, e.name);
            // Written as 0 or 1, while the reader takes any non-zero byte as a directory.
            put_u8(out, e.is_dir ? 1 : 0);
            put_u64_be(out, e.size);
            put_u64_be(out, e.modified);
          }
        } else if constexpr (std::is_same_v<T, FileMsg::UploadBegin>) {
          write_str(out, m.path);
          put_u64_be(out, m.size);
        } else if constexpr (std::is_same_v<T, FileMsg::StreamBegin>) {
          put_u64_be(out, m.size);
        } else if constexpr (std::is_same_v<T, FileMsg::Chunk>) {
          put_u32_be(out, m.seq);
          write_bytes_u32(out, ByteView(m.data));
        } else if constexpr (std::is_same_v<T, FileMsg::Ack>) {
          put_u32_be(out, m.seq);
        } else if constexpr (std::is_same_v<T, FileMsg::Error>) {
          write_str(out, m.text);
        } else if constexpr (std::is_same_v<T, FileMsg::Drives>) {
          put_u32_be(out, static_cast<std::uint32_t>(m.roots.size()));
          for (const std::string& r : m.roots) write_str(out, r);
        } else if constexpr (std::is_same_v<T, FileMsg::Rename>) {
          write_str(out, m.path);
          write_str(out, m.new_name);
        } else if constexpr (std::is_same_v<T, FileMsg::Move> || std::is_same_v<T, FileMsg::Copy>) {
          write_str(out, m.src);
          write_str(out, m.dst);
        } else if constexpr (std::is_same_v<T, FileMsg::GetKnownFolder>) {
          put_u8(out, static_cast<std::uint8_t>(m.kind));
        } else if constexpr (std::is_same_v<T, FileMsg::KnownFolderPath>) {
          put_u8(out, static_cast<std::uint8_t>(m.kind));
          write_str(out, m.path);
        } else if constexpr (std::is_same_v<T, FileMsg::End> || std::is_same_v<T, FileMsg::Done> ||
                             std::is_same_v<T, FileMsg::ListDrives>) {
          // no fields
        } else {
          static_assert(kAlwaysFalse<T>, "every kind is encoded");
        }
      },
      body);
}

std::optional<KnownFolderKind> read_folder_kind(ByteCursor& c) {
  auto v = read_u8(c);
  // Values above kKnownFolderKindMax are rejected before the cast, so no out-of-range enum value
  // is built.
  if (!v || *v > kKnownFolderKindMax) return std::nullopt;
  return static_cast<KnownFolderKind>(*v);
}

// Reads `count` items with `read_one`, reserving no more than the message can hold.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> read_list(ByteCursor& c, std::uint64_t min_item_bytes,
                                        ReadOne read_one) {
  auto count = read_u32_be(c);
  // Each item needs at least min_item_bytes, so a larger count cannot fit. Example: with 42 bytes
  // left and 21-byte entries, a count of 3 is refused before reserve. Dividing instead of
  // multiplying avoids overflow.
  if (!count || *count > c.remaining() / min_item_bytes) return std::nullopt;
  std::vector<T> items;
  items.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::optional<T> item = read_one(c);
    // One unreadable item fails the whole list.
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// The wire order is name, is_dir, size, modified, as the encoder writes it, while the aggregate
// takes name, size, modified, is_dir.
std::optional<ListingEntry> read_listing_entry(ByteCursor& c) {
  auto name = read_string_u32(c);
  if (!name) return std::nullopt;
  auto is_dir = read_u8(c);
  if (!is_dir) return std::nullopt;
  auto size = read_u64_be(c);
  if (!size) return std::nullopt;
  auto modified = read_u64_be(c);
  if (!modified) return std::nullopt;
  return ListingEntry{std::move(*name), *size, *modified, *is_dir != 0};
}

std::optional<FileMsg::Body> decode_file_body(std::uint8_t tag, ByteCursor& c) {
  using M = FileMsg;
  // These template lambdas serve the bodies that are a single path or a pair of strings, and are
  // called below with explicit template arguments.
  auto path_msg = [&c]<typename T>() -> std::optional<M::Body> {
    auto path = read_string_u32(c);
    if (!path) return std::nullopt;
    return M::Body(T{std::move(*path)});
  };
  auto pair_msg = [&c]<typename T>() -> std::optional<M::Body> {
    auto a = read_string_u32(c);
    if (!a) return std::nullopt;
    auto b = read_string_u32(c);
    if (!b) return std::nullopt;
    return M::Body(T{std::move(*a), std::move(*b)});
  };
  // Each case reads fields in the order encode_body writes them; unknown tags give nothing.
  switch (tag) {
    case 0:
      return path_msg.operator()<M::ListDir>();
    case 1: {
      auto entries = read_list<ListingEntry>(c, kMinListingEntryBytes, read_listing_entry);
      if (!entries) return std::nullopt;
      return M::Body(M::DirListing{std::move(*entries)});
    }
    case 2:
      return path_msg.operator()<M::Download>();
    case 3: {
      auto path = read_string_u32(c);
      if (!path) return std::nullopt;
      auto size = read_u64_be(c);
      if (!size) return std::nullopt;
      return M::Body(M::UploadBegin{std::move(*path), *size});
    }
    case 4: {
      auto size = read_u64_be(c);
      if (!size) return std::nullopt;
      return M::Body(M::StreamBegin{*size});
    }
    case 5: {
      auto seq = read_u32_be(c);
      if (!seq) return std::nullopt;
      auto data = read_bytes_u32(c);
      if (!data) return std::nullopt;
      return M::Body(M::Chunk{*seq, std::move(*data)});
    }
    case 6:
      return M::Body(M::End{});
    case 7: {
      auto seq = read_u32_be(c);
      if (!seq) return std::nullopt;
      return M::Body(M::Ack{*seq});
    }
    case 8: {
      auto text = read_string_u32(c);
      if (!text) return std::nullopt;
      return M::Body(M::Error{std::move(*text)});
    }
    case 9:
      return M::Body(M::ListDrives{});
    case 10: {
      auto roots = read_list<std::string>(c, kMinStringBytes, read_string_u32);
      if (!roots) return std::nullopt;
      return M::Body(M::Drives{std::move(*roots)});
    }
    case 11:
      return path_msg.operator()<M::Delete>();
    case 12:
      return pair_msg.operator()<M::Rename>();
    case 13:
      return path_msg.operator()<M::NewFolder>();
    case 14:
      return pair_msg.operator()<M::Move>();
    case 15:
      return pair_msg.operator()<M::Copy>();
    case 16:
      return M::Body(M::Done{});
    case 17: {
      auto kind = read_folder_kind(c);
      if (!kind) return std::nullopt;
      return M::Body(M::GetKnownFolder{*kind});
    }
    case 18: {
      auto kind = read_folder_kind(c);
      if (!kind) return std::nullopt;
      auto path = read_string_u32(c);
      if (!path) return std::nullopt;
      return M::Body(M::KnownFolderPath{*kind, std::move(*path)});
    }
    case 19:
      return path_msg.operator()<M::OpenFolder>();
    default:
      return std::nullopt;
  }
}

}  // namespace

Bytes encode_file_msg(const FileMsg& msg) {
  Bytes out;
  put_u8(out, msg.tag());
  put_u32_be(out, msg.id);
  encode_body(out, msg.body);
  return out;
}

std::optional<FileMsg> decode_file_msg(ByteView payload) {
  ByteCursor c(payload);
  auto tag = read_u8(c);
  // A tag above kFileMsgTagMax fails before the id is read.
  if (!tag || *tag > kFileMsgTagMax) return std::nullopt;
  auto id = read_u32_be(c);
  if (!id) return std::nullopt;
  auto body = decode_file_body(*tag, c);
  if (!body) return std::nullopt;
  // Bytes left after the body are not checked.
  return FileMsg{*id, std::move(*body)};
}

// Acts only on a tag-1 payload that has an id but fails full decoding, and returns an Error
// carrying that id and kUnreadableListingText. A payload that decodes, has another tag, or is
// shorter than 5 bytes gives nothing.
std::optional<FileMsg> unreadable_listing_stand_in(ByteView payload) {
  ByteCursor c(payload);
  auto tag = read_u8(c);
  if (!tag || *tag != 1) return std::nullopt;
  auto id = read_u32_be(c);
  if (!id || decode_file_msg(payload)) return std::nullopt;
  return FileMsg{*id, FileMsg::Error{std::string(kUnreadableListingText)}};
}

void send_file_msg(AppMessageSink& sink, const FileMsg& msg) {
  Bytes payload = encode_file_msg(msg);
  // The encoded payload goes to the sink under AppMessageKind::File.
  sink.send(AppMessageKind::File, ByteView(payload));
}

// Returns the current id and advances the counter, skipping 0. A counter at 0 starts at 1, and
// 0xFFFFFFFF wraps to 1, so ids run 1 to 0xFFFFFFFF and then repeat.
std::uint32_t take_request_id(std::uint32_t& next_request_id) {
  if (next_request_id == 0) next_request_id = 1;
  std::uint32_t id = next_request_id;
  next_request_id = id == 0xFFFF'FFFFu ? 1 : id + 1;
  return id;
}

}  // namespace quonvel::protocol
