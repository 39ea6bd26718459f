# One GUI pass with the chat window open: a 1 MiB line from the PC, 100,000 lines, an empty chat.
if(TARGET quonvel_viewer_gui_testing AND TARGET quonvel_viewer_screens)
  quonvel_bench(chat_pass_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_pass_bench.cpp
    DEPS quonvel_viewer_screens quonvel_viewer_gui_testing quonvel_base_testing)
endif()
