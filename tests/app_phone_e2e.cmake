# The App's session frame against quonvel-testnet agents (a separate process): a phone's help
# and text input, the customer's pause and resume, and the slow-capture notice.
if(TARGET quonvel-testnet AND TARGET quonvel_viewer_app)
  quonvel_test(app_phone_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_phone_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/app_testnet.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp
    DEPS quonvel_viewer_app quonvel_viewer_app_testing quonvel_base_testing quonvel_client_core
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  target_include_directories(app_phone_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(app_phone_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(app_phone_e2e_test quonvel-testnet)
endif()
