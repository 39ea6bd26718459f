# Extracting a received clipboard file set with many entries.
if(TARGET quonvel_clipfiles)
  quonvel_bench(clip_bundle_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/clip_bundle_bench.cpp
                DEPS quonvel_clipfiles quonvel_protocol quonvel_base)
endif()
