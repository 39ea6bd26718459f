# The agent's screen features (monitors, thumbnails, sound, customer states, logged requests)
# through a session's real worker threads against quonvel-testnet as a separate process.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_viewer_pipeline)
  quonvel_test(agent_screen_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_screen_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_login.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_viewer_pipeline
         quonvel_codec_testing quonvel_platform
    LABELS e2e
    TIMEOUT 120
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  target_include_directories(agent_screen_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(agent_screen_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(agent_screen_e2e_test quonvel-testnet)
endif()
