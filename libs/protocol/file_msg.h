#pragma once
// The file manager's messages between the viewer and the remote agent: one family of 20 kinds
// for both directions, each a tag byte, a u32 request id and the kind's fields.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/message_sink.h"
#include "protocol/wire.h"

namespace quonvel::protocol {

// One row of a folder listing, local or remote.
struct ListingEntry {
  std::string name;
  std::uint64_t size = 0;      // 0 for folders
  std::uint64_t modified = 0;  // Unix seconds, 0 when unknown
  bool is_dir = false;
  bool operator==(const ListingEntry&) const = default;
};

enum class KnownFolderKind : std::uint8_t {
  Home = 0,
  Desktop = 1,
  Documents = 2,
  Downloads = 3,
  Pictures = 4,
  Music = 5,
  Videos = 6,
};
inline constexpr std::uint8_t kKnownFolderKindMax = 6;

struct FileMsg {
  struct ListDir {
    std::string path;
    bool operator==(const ListDir&) const = default;
  };
  struct DirListing {
    std::vector<ListingEntry> entries;
    bool operator==(const DirListing&) const = default;
  };
  struct Download {
    std::string path;
    bool operator==(const Download&) const = default;
  };
  struct UploadBegin {
    std::string path;
    std::uint64_t size = 0;
    bool operator==(const UploadBegin&) const = default;
  };
  struct StreamBegin {
    std::uint64_t size = 0;
    bool operator==(const StreamBegin&) const = default;
  };
  struct Chunk {
    std::uint32_t seq = 0;
    Bytes data;
    bool operator==(const Chunk&) const = default;
  };
  struct End {
    bool operator==(const End&) const = default;
  };
  struct Ack {
    std::uint32_t seq = 0;
    bool operator==(const Ack&) const = default;
  };
  struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
  };
  struct ListDrives {
    bool operator==(const ListDrives&) const = default;
  };
  struct Drives {
    std::vector<std::string> roots;
    bool operator==(const Drives&) const = default;
  };
  struct Delete {
    std::string path;
    bool operator==(const Delete&) const = default;
  };
  struct Rename {
    std::string path;
    std::string new_name;
    bool operator==(const Rename&) const = default;
  };
  struct NewFolder {
    std::string path;
    bool operator==(const NewFolder&) const = default;
  };
  struct Move {
    std::string src;
    std::string dst;  // the full new path, not a folder
    bool operator==(const Move&) const = default;
  };
  struct Copy {
    std::string src;
    std::string dst;
    bool operator==(const Copy&) const = default;
  };
  struct Done {
    bool operator==(const Done&) const = default;
  };
  struct GetKnownFolder {
    KnownFolderKind kind = KnownFolderKind::Home;
    bool operator==(const GetKnownFolder&) const = default;
  };
  struct KnownFolderPath {
    KnownFolderKind kind = KnownFolderKind::Home;
    std::string path;  // empty: not found
    bool operator==(const KnownFolderPath&) const = default;
  };
  struct OpenFolder {
    std::string path;
    bool operator==(const OpenFolder&) const = default;
  };

  // The variant's index is the wire tag.
  using Body = std::variant<ListDir, DirListing, Download, UploadBegin, StreamBegin, Chunk, End,
                            Ack, Error, ListDrives, Drives, Delete, Rename, NewFolder, Move, Copy,
                            Done, GetKnownFolder, KnownFolderPath, OpenFolder>;

  std::uint32_t id = 0;
  Body body;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(body.index()); }
  bool operator==(const FileMsg&) const = default;
};

inline constexpr std::uint8_t kFileMsgTagMax = 19;

// The text an agent's Error starts with when it refused a request under the relay cap.
inline constexpr std::string_view kRelayCapPrefix = "[relay_cap] ";

// The payload of a kind-5 application message (without the kind byte).
Bytes encode_file_msg(const FileMsg& msg);

// Decodes a kind-5 payload; absent when the message is malformed (unknown tag, a field that
// does not fit, ill-formed UTF-8, a folder kind above 6). Trailing bytes are ignored.
std::optional<FileMsg> decode_file_msg(ByteView payload);

// A listing that could not be decoded still names the request it answers: what the receiver
// hands on in its place, an Error for that id with this text, so that the folder asked for is
// told as unreadable rather than left waiting. Absent when the payload is no listing or its
// header does not hold an id, or when it decodes.
inline constexpr std::string_view kUnreadableListingText = "\x01unreadable listing";
std::optional<FileMsg> unreadable_listing_stand_in(ByteView payload);

// Encodes `msg` and sends it as an application message of kind File.
void send_file_msg(AppMessageSink& sink, const FileMsg& msg);

// Returns the counter's current value and advances it, skipping 0 after 0xFFFFFFFF.
std::uint32_t take_request_id(std::uint32_t& next_request_id);

}  // namespace quonvel::protocol
