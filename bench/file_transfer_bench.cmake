if(TARGET quonvel_file_client AND TARGET quonvel_testnet_lib AND TARGET quonvel_transport)
  quonvel_bench(file_transfer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_transfer_bench.cpp
                DEPS quonvel_file_client quonvel_testnet_lib quonvel_transport)
endif()
