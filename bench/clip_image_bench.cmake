# A 16 MiB image from the test agent's clipboard onto the X clipboard through two sealed KCP
# drivers, beside the same bytes as sealed messages; the X11 clipboard's 4K PNG read and write.
if(TARGET quonvel_clip_sync AND TARGET quonvel_platform_testing AND TARGET quonvel_testnet_lib)
  quonvel_bench(clip_image_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/clip_image_bench.cpp
    DEPS quonvel_clip_sync quonvel_platform_testing quonvel_testnet_lib quonvel_transport)
endif()
