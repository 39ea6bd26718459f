# The agent's screen features (monitors, thumbnails, sound, customer states, logged requests)
# through a session's real worker threads against quonvel-testnet as a separate process.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_viewer_pipeline)
  quonvel_testnet_test(agent_screen_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_screen_e2e_test.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_viewer_pipeline
         quonvel_codec_testing quonvel_platform
    LABELS e2e
    TIMEOUT 120
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
