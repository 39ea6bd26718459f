# The link's return after a 10 s outage: the first key delivered, against the path's round trip.
if(TARGET quonvel_transport)
  quonvel_bench(link_return_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_return_bench.cpp
                DEPS quonvel_transport)
endif()
