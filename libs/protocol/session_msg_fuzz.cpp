// Feeds arbitrary bytes to the input, control and chat decoders. No decoder may read outside
// the message; whatever one accepts must encode to bytes that decode to the same value (window
// titles and paths only once, as the encoder caps them).
#include <cstdint>
#include <cstdlib>

#include "protocol/chat_msg.h"
#include "protocol/control_msg.h"
#include "protocol/input_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quonvel::protocol;
  ByteView in(data, size);

  if (auto m = decode_input_msg(in)) {
    Bytes again;
    if (const auto* e = std::get_if<InputEvent>(&*m)) {
      again = encode_input_event(*e);
    } else {
      again = encode_text_input(std::get<TextInput>(*m).text);
    }
    auto back = decode_input_msg(again);
    if (!back || !(*back == *m)) std::abort();
  }

  if (auto m = decode_control_msg(in)) {
    auto once = decode_control_msg(encode_control_msg(*m));
    if (!once) std::abort();
    if (m->get_if<ControlMsg::WindowInfo>() == nullptr && !(*once == *m)) std::abort();
    auto twice = decode_control_msg(encode_control_msg(*once));
    if (!twice || !(*twice == *once)) std::abort();
  }

  if (auto m = decode_chat_msg(in)) {
    auto back = decode_chat_msg(encode_chat_msg(*m));
    if (!back || !(*back == *m)) std::abort();
  }
  (void)read_incoming_chat(in);
  return 0;
}
