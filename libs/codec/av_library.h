#pragma once
// libavcodec, opened at run time. It and the libraries it brings with it (encoders and image
// formats the program never uses among them) take longer to load and relocate than the rest of
// the program together, and the program needs it only once a session shows a picture. So the
// program does not link it: the decoder reaches it through this table, filled on first use.

#include <expected>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quonvel::codec {

// The libavcodec functions the decoder calls.
struct AvCodecApi {
  decltype(&::avcodec_find_decoder_by_name) find_decoder_by_name;
  decltype(&::avcodec_alloc_context3) alloc_context3;
  decltype(&::avcodec_free_context) free_context;
  decltype(&::avcodec_open2) open2;
  decltype(&::avcodec_send_packet) send_packet;
  decltype(&::avcodec_receive_frame) receive_frame;
  decltype(&::av_packet_alloc) packet_alloc;
  decltype(&::av_packet_free) packet_free;
  decltype(&::av_new_packet) new_packet;
  decltype(&::av_packet_unref) packet_unref;
};

// The table, or why the library (of the major version built against) cannot be used. Opens it
// on the first call; a call while another thread opens it waits for that. Any thread.
std::expected<const AvCodecApi*, std::string> avcodec_api();

// Opens the library on a thread of its own, so that the first session does not wait for it.
// The dynamic loader takes one lock for every library being opened: started before the window
// shows, this would hold up the loading of the window system's and GL's libraries.
void start_avcodec_preload();

}  // namespace quonvel::codec
