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
