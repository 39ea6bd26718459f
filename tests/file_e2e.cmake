# The file client against quonvel-testnet's agent over a real session (punched and relayed).
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_file_client)
  quonvel_testnet_test(file_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_e2e_test.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_transport quonvel_file_client
    LABELS e2e
    TIMEOUT 400)
endif()
