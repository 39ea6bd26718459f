# The file client against quonvel-testnet's agent over a real session (punched and relayed).
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_file_client)
  quonvel_test(file_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_login.cpp
            ${CMAKE_CURRENT_LIST_DIR}/testnet_process.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_transport quonvel_file_client
    LABELS e2e
    TIMEOUT 400)
  target_include_directories(file_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(file_e2e_test
    PRIVATE QUONVEL_TESTNET_EXE="$<TARGET_FILE:quonvel-testnet>")
  add_dependencies(file_e2e_test quonvel-testnet)
endif()
