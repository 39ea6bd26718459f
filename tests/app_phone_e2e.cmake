# The App's session frame against quonvel-testnet agents (a separate process): a phone's help
# and text input, the customer's pause and resume, and the slow-capture notice.
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_app)
  quonvel_testnet_test(app_phone_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_phone_e2e_test.cpp
    DEPS quonvel_e2e_app quonvel_viewer_app quonvel_viewer_app_testing quonvel_base_testing
      quonvel_client_core
      quonvel_client_core_testing
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endif()
