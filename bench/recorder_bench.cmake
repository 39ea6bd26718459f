# Part-file writing from 1080p access units beside a raw sequential write of the same bytes.
if(TARGET quonvel_recorder_testing)
  quonvel_bench(recorder_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_bench.cpp
    DEPS quonvel_recorder quonvel_recorder_testing)
endif()
