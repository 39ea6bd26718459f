# A first start's font bake (both sizes, every Hangul syllable, the symbols) with the viewer's
# threaded builder beside ImGui's own stb_truetype builder.
if(TARGET quonvel_viewer_gui)
  quonvel_bench(font_bake_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_bake_bench.cpp
    DEPS quonvel_viewer_gui)
endif()
