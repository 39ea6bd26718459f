# An input event's delay beside a 64 MiB download, upload or clipboard push over the test
# service's shaped link at 1, 4 and 32 Mbit/s, and each transfer's goodput against the rate.
if(TARGET quonvel_viewer_pipeline AND TARGET quonvel_file_client AND TARGET quonvel_clip_sync
   AND TARGET quonvel_testnet_lib)
  quonvel_bench(slow_link_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/slow_link_bench.cpp
    DEPS quonvel_viewer_pipeline quonvel_file_client quonvel_clip_sync quonvel_testnet_lib
         quonvel_transport)
endif()
