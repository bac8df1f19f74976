# The collection pass and the per-OS system information source. The Windows battery walk and the
# management client are pure, so they build (and are tested) on every platform; only their system
# layers are Windows sources.
add_library(hostgauge_collection STATIC collection.cpp battery.cpp win_battery.cpp management.cpp)
if(WIN32)
  target_sources(hostgauge_collection PRIVATE system_info_windows.cpp win_battery_ports.cpp
                                              management_windows.cpp)
  target_link_libraries(hostgauge_collection PRIVATE setupapi ole32 oleaut32 wbemuuid)
else()
  target_sources(hostgauge_collection PRIVATE system_info_linux.cpp)
endif()
target_include_directories(hostgauge_collection PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(hostgauge_collection PUBLIC Threads::Threads PRIVATE kf_warnings
                                                                          hostgauge_console)
