# A session's picture at 4K60 (and 4K30, 1080p60), H.264 and AV1, decoded by the session's
# threads and drawn on the software rasteriser, all on two cores: the picture's lag and the
# pictures decoded and drawn a second, drawing every picture and drawing the newest, beside
# plain decoding of the same stream on the same cores.
if(TARGET quonvel_viewer_pipeline AND TARGET quonvel_viewer_screens
   AND TARGET quonvel_platform_testing)
  quonvel_bench(live_picture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_picture_bench.cpp
    DEPS quonvel_viewer_pipeline quonvel_viewer_screens quonvel_viewer_gui quonvel_codec_testing
         quonvel_session_crypto_testing quonvel_platform_testing)
endif()
