# Time a session's pipeline adds: a video message's last datagram to its picture in the view
# state beside the bare decoder, and an input event to its sealed datagram beside inline sealing.
if(TARGET quonvel_viewer_pipeline AND TARGET quonvel_transport_testing)
  quonvel_bench(session_pipeline_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_pipeline_bench.cpp
    DEPS quonvel_viewer_pipeline quonvel_transport_testing quonvel_codec_testing
         quonvel_session_crypto_testing)
endif()
