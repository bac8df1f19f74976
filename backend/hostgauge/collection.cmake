# The collection pass and the per-OS system information source.
add_library(hostgauge_collection STATIC collection.cpp)
target_include_directories(hostgauge_collection PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(hostgauge_collection PRIVATE kf_warnings)
