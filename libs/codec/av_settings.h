#pragma once
// The libavcodec settings our decoder runs with, shared with anything that measures a bare
// libavcodec context against it.

struct AVCodecContext;

namespace quonvel::codec {

// Low delay (no frame threading, no reordering wait) and the picture-size cap. Call on an
// allocated context before avcodec_open2.
void apply_low_delay_settings(AVCodecContext* ctx);

}  // namespace quonvel::codec
