if(TARGET quonvel_transport AND TARGET quonvel_transport_testing)
  quonvel_bench(kcp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/kcp_bench.cpp
                DEPS quonvel_transport quonvel_transport_testing)
endif()
