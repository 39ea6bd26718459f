# A session's worker threads against quonvel-testnet started as a separate process: real
# decoder, sound through SDL's dummy driver.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_viewer_pipeline)
  quonvel_test(pipeline_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_login.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_viewer_pipeline
    LABELS e2e
    TIMEOUT 90
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  target_include_directories(pipeline_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pipeline_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(pipeline_e2e_test quonvel-testnet)
endif()
