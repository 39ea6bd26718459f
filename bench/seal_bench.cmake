find_package(OpenSSL 3 REQUIRED)
quonvel_bench(seal_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/seal_bench.cpp
  DEPS quonvel_session_crypto OpenSSL::Crypto)
