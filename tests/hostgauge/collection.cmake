# Tests of the collection pass and the system information sources.
kf_add_unit_test(NAME hostgauge_collection_tests SOURCES collection_test.cpp
                 LIBS hostgauge_collection hostgauge_core hostgauge_console)

if(NOT WIN32)
  kf_add_unit_test(NAME hostgauge_system_info_linux_tests SOURCES system_info_linux_test.cpp
                   LIBS hostgauge_collection hostgauge_console)
  target_compile_definitions(hostgauge_system_info_linux_tests
                             PRIVATE KF_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/hostgauge")
endif()

if(WIN32)
  kf_add_unit_test(NAME hostgauge_system_info_windows_tests SOURCES system_info_windows_test.cpp
                   LIBS hostgauge_collection hostgauge_console)
endif()

kf_add_node_test(NAME hostgauge_collection_process
                 FILE ${CMAKE_CURRENT_SOURCE_DIR}/collection_process.test.mjs)

# The bounded wait that keeps a hanging management service from holding up the pass.
find_package(Threads REQUIRED)
kf_add_unit_test(NAME hostgauge_deadline_worker_tests SOURCES deadline_worker_test.cpp
                 LIBS hostgauge_collection Threads::Threads)

# The Windows battery walk replayed from fixture machines, and the management client over fakes:
# pure code, so on both builds.
kf_add_unit_test(NAME hostgauge_win_battery_tests SOURCES win_battery_test.cpp battery_replay.cpp
                 LIBS hostgauge_collection hostgauge_core hostgauge_console)
set(battery_fixtures "${PROJECT_SOURCE_DIR}/tests/fixtures/hostgauge/windows-battery")
if(CMAKE_CROSSCOMPILING AND WIN32)
  # Wine's drive Z: is the host's root.
  set(battery_fixtures "Z:${battery_fixtures}")
endif()
target_compile_definitions(hostgauge_win_battery_tests
                           PRIVATE KF_BATTERY_FIXTURES="${battery_fixtures}")
kf_add_unit_test(NAME hostgauge_management_tests SOURCES management_test.cpp
                 LIBS hostgauge_collection hostgauge_core hostgauge_console Threads::Threads)

if(WIN32)
  # The agent under Wine beside a battery port that no driver serves.
  add_executable(battery_port_tool battery_port_tool.cpp)
  target_link_libraries(battery_port_tool PRIVATE setupapi advapi32 kf_warnings)
  target_link_options(battery_port_tool PRIVATE -static)
  kf_add_node_test(NAME hostgauge_win_battery_process
                   FILE ${CMAKE_CURRENT_SOURCE_DIR}/win_battery_process.test.mjs)
  # It changes the prefix's device registry for its run; no other test sees the port meanwhile.
  if(TEST hostgauge_win_battery_process)
    set_tests_properties(hostgauge_win_battery_process PROPERTIES RUN_SERIAL TRUE)
  endif()
endif()
