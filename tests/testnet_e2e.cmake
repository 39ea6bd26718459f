# The viewer's connection machinery against quonvel-testnet started as a separate process.
if(TARGET quonvel-testnet AND TARGET quonvel_client_core AND TARGET quonvel_codec)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUONVEL_E2E_OPUS REQUIRED IMPORTED_TARGET opus)
  quonvel_testnet_test(testnet_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/testnet_e2e_test.cpp
    DEPS quonvel_client_core quonvel_client_core_testing quonvel_codec quonvel_transport
         PkgConfig::QUONVEL_E2E_OPUS
    LABELS e2e
    TIMEOUT 90)
endif()
