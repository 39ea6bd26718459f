#pragma once
// Control messages (payload of AppMessageKind::Control), one tagged union for both directions.
// The variant's index is its wire tag. An empty control payload is the keep-alive, not a
// ControlMsg.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/wire.h"

namespace quonvel::protocol {

struct MonitorInfo {
  std::uint8_t index = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// Limits the encoders apply.
inline constexpr std::size_t kMonitorListMax = 255;
inline constexpr std::size_t kWindowPathMax = 260;
inline constexpr std::size_t kWindowTitleMax = 200;

struct ControlMsg {
  struct RequestKeyframe {
    bool operator==(const RequestKeyframe&) const = default;
  };
  struct SetBitrate {
    std::uint32_t bps = 0;
    bool operator==(const SetBitrate&) const = default;
  };
  struct SetFps {
    std::uint16_t fps = 0;
    bool operator==(const SetFps&) const = default;
  };
  struct ScreenSize {
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    bool operator==(const ScreenSize&) const = default;
  };
  // Position in units of 1/65,535 of the picture; shape is a standard pointer shape id.
  struct CursorPos {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool visible = false;
    std::uint8_t shape = 0;
    bool operator==(const CursorPos&) const = default;
  };
  struct SendSas {
    bool operator==(const SendSas&) const = default;
  };
  struct SelectMonitor {
    std::uint8_t index = 0;
    bool operator==(const SelectMonitor&) const = default;
  };
  struct Signal7 {
    bool operator==(const Signal7&) const = default;
  };
  struct MonitorList {
    std::uint8_t current = 0;
    std::vector<MonitorInfo> monitors;  // at most 255 are sent
    bool operator==(const MonitorList&) const = default;
  };
  struct Hello {
    std::uint32_t value = 0;
    std::string name;
    std::string detail;
    bool operator==(const Hello&) const = default;
  };
  struct Av1Support {
    bool supported = false;
    bool operator==(const Av1Support&) const = default;
  };
  struct SessionEnd {
    bool operator==(const SessionEnd&) const = default;
  };
  struct SetAudio {
    bool enabled = false;
    bool operator==(const SetAudio&) const = default;
  };
  struct SetGamingMode {
    bool enabled = false;
    bool operator==(const SetGamingMode&) const = default;
  };
  struct SetCurtain {
    bool enabled = false;
    std::string notice;
    bool operator==(const SetCurtain&) const = default;
  };
  struct RequestThumbnails {
    std::uint16_t width = 0;
    bool operator==(const RequestThumbnails&) const = default;
  };
  struct MonitorThumbnail {
    std::uint8_t monitor = 0;
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    Bytes image;
    bool operator==(const MonitorThumbnail&) const = default;
  };
  struct PeerKind {
    std::uint8_t kind = 0;
    bool operator==(const PeerKind&) const = default;
  };
  struct SharePaused {
    bool paused = false;
    bool phone_locked = false;
    bool operator==(const SharePaused&) const = default;
  };
  // 0 back, 1 home, 2 recent apps.
  struct MobileNavKey {
    std::uint8_t key = 0;
    bool operator==(const MobileNavKey&) const = default;
  };
  struct MobileControl {
    bool enabled = false;
    bool operator==(const MobileControl&) const = default;
  };
  struct CaptureSlow {
    std::uint8_t flag = 0;
    std::uint8_t value = 0;
    bool operator==(const CaptureSlow&) const = default;
  };
  struct Signal22 {
    bool operator==(const Signal22&) const = default;
  };
  struct Signal23 {
    bool operator==(const Signal23&) const = default;
  };
  struct WindowInfo {
    std::string path;
    std::string title;
    bool operator==(const WindowInfo&) const = default;
  };

  // In wire-tag order: the index of each alternative is its tag.
  using Variant = std::variant<RequestKeyframe, SetBitrate, SetFps, ScreenSize, CursorPos, SendSas,
                               SelectMonitor, Signal7, MonitorList, Hello, Av1Support, SessionEnd,
                               SetAudio, SetGamingMode, SetCurtain, RequestThumbnails,
                               MonitorThumbnail, PeerKind, SharePaused, MobileNavKey, MobileControl,
                               CaptureSlow, Signal22, Signal23, WindowInfo>;

  Variant value;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ControlMsg(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit by design

  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ControlMsg&) const = default;
};

inline constexpr std::uint8_t kControlTagMax = std::variant_size_v<ControlMsg::Variant> - 1;

// The wire bytes (tag and fields) of one message.
Bytes encode_control_msg(const ControlMsg& msg);

// True for the keep-alive (an empty control payload).
inline bool is_control_keep_alive(ByteView payload) { return payload.empty(); }

// One received control message by the per-variant reading rules, or absent when the message is
// dropped: the keep-alive, a tag above 24, or a missing field. Bytes after the fields a
// variant needs are ignored.
std::optional<ControlMsg> decode_control_msg(ByteView payload);

}  // namespace quonvel::protocol
