# Decoding speed of our VideoDecoder against bare libavcodec, and NV12 packing against memcpy.
if(TARGET quonvel_codec_testing)
  quonvel_bench(decode_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp
    DEPS quonvel_codec quonvel_codec_testing PkgConfig::QUONVEL_LIBAV)
endif()
