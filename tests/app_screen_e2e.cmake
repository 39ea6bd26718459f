# The App's session screen (monitors, thumbnails, switch, screenshot, curtain, sound,
# Ctrl+Alt+Del, 1:1 view) against a quonvel-testnet agent (a separate process).
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_app)
  quonvel_testnet_test(app_screen_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_screen_e2e_test.cpp
    DEPS quonvel_e2e_app quonvel_viewer_app quonvel_viewer_app_testing quonvel_base_testing
      quonvel_client_core
      quonvel_codec_testing quonvel_platform quonvel_client_core_testing
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
