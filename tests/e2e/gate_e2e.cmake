# The administrator token against a fast squatter: the real program, rclone, FUSE and the stand-in
# server, the server killed again and again while readers work in a mount and another program binds
# the freed port in a tight loop.
skein_add_test(tst_app_gate SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_gate.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/app_mounted.h
    LIBS skein_host nlohmann_json::nlohmann_json XVFB TIMEOUT 600 LOCK standin_server fuse)
add_dependencies(tst_app_gate skein-desktop)
