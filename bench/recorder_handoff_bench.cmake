# The receive thread's hand-over of a frame to the recorder beside decoding the same frame.
if(TARGET quonvel_recorder_testing AND TARGET quonvel_codec)
  quonvel_bench(recorder_handoff_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_handoff_bench.cpp
    DEPS quonvel_recorder quonvel_recorder_testing quonvel_codec quonvel_base_testing)
endif()
