#pragma once
// The clipboard messages between the viewer and the remote agent: text, images and file sets
// offered, requested and streamed in acknowledged chunks. One family of 15 variants serves both
// directions; every message of one offer carries the offer's generation.

#include <cstdint>
#include <optional>
#include <variant>

#include "protocol/message_sink.h"
#include "protocol/wire.h"

namespace quonvel::protocol {

inline constexpr std::uint32_t IMAGE_CHUNK_SIZE = 1'024;
inline constexpr std::uint32_t CLIP_FILES_CHUNK_SIZE = 16'384;
inline constexpr std::uint32_t CLIP_GEN_BASE = 0x8000'0000u;

struct ClipMsg {
  struct Text {
    Bytes text;  // UTF-8
    bool operator==(const Text&) const = default;
  };
  struct ImageOffer {
    std::uint32_t gen = 0, len = 0;
    bool operator==(const ImageOffer&) const = default;
  };
  struct ImageRequest {
    std::uint32_t gen = 0;
    bool operator==(const ImageRequest&) const = default;
  };
  struct ImageBegin {
    std::uint32_t gen = 0, width = 0, height = 0, len = 0;
    bool operator==(const ImageBegin&) const = default;
  };
  struct ImageChunk {
    std::uint32_t gen = 0, index = 0;
    Bytes data;
    bool operator==(const ImageChunk&) const = default;
  };
  struct ImageEnd {
    std::uint32_t gen = 0;
    bool operator==(const ImageEnd&) const = default;
  };
  struct ImageAck {
    std::uint32_t gen = 0, index = 0;
    bool operator==(const ImageAck&) const = default;
  };
  struct FilesOffer {
    std::uint32_t gen = 0, count = 0;
    std::uint64_t total = 0, hash = 0;
    bool operator==(const FilesOffer&) const = default;
  };
  struct FilesRequest {
    std::uint32_t gen = 0;
    bool operator==(const FilesRequest&) const = default;
  };
  struct FilesBegin {
    std::uint32_t gen = 0, len = 0;
    bool operator==(const FilesBegin&) const = default;
  };
  struct FilesChunk {
    std::uint32_t gen = 0, index = 0;
    Bytes data;
    bool operator==(const FilesChunk&) const = default;
  };
  struct FilesEnd {
    std::uint32_t gen = 0;
    bool operator==(const FilesEnd&) const = default;
  };
  struct FilesAck {
    std::uint32_t gen = 0, index = 0;
    bool operator==(const FilesAck&) const = default;
  };
  struct FilesCancel {
    std::uint32_t gen = 0;
    bool operator==(const FilesCancel&) const = default;
  };
  struct FilesReady {
    std::uint32_t gen = 0;
    bool operator==(const FilesReady&) const = default;
  };

  // The variant's index is the wire tag.
  using Body = std::variant<Text, ImageOffer, ImageRequest, ImageBegin, ImageChunk, ImageEnd,
                            ImageAck, FilesOffer, FilesRequest, FilesBegin, FilesChunk, FilesEnd,
                            FilesAck, FilesCancel, FilesReady>;
  Body body;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(body.index()); }
  bool operator==(const ClipMsg&) const = default;
};

inline constexpr std::uint8_t kClipMsgTagMax = 14;

// The payload of a kind-6 application message (without the kind byte).
Bytes encode_clip_msg(const ClipMsg& msg);

// Absent for an empty payload, a tag above 14, a field that does not fit or a Text that is
// not UTF-8. Trailing bytes are ignored.
std::optional<ClipMsg> decode_clip_msg(ByteView payload);

// Encodes `msg` and sends it as an application message of kind Clip.
void send_clip_msg(AppMessageSink& sink, const ClipMsg& msg);

// The viewer's offer generations: advance, then use; they never fall below CLIP_GEN_BASE.
std::uint32_t next_clip_gen(std::uint32_t& counter);

}  // namespace quonvel::protocol
