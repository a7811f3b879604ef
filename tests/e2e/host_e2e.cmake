# Whole-program runs of the native host: single instance, tray, window (real processes under Xvfb).
skein_add_test(tst_host_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_e2e.cpp LIBS Qt6::Core Qt6::Network XVFB TIMEOUT 180 LOCK standin_server)
add_dependencies(tst_host_e2e skein-desktop)
