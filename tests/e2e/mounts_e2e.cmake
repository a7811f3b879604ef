# Mounts in the real program with rclone, FUSE and the stand-in server: no dead mount point when it
# is killed, a dead one cleared at the next start, a killed rclone mounted again by itself, SIGTERM and
# SIGINT running Quit's clean-up, and a queued write reaching the server before the program ends.
skein_add_test(tst_app_mounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_mounts.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/app_mounted.h
    LIBS skein_host nlohmann_json::nlohmann_json XVFB TIMEOUT 280 LOCK standin_server fuse)
add_dependencies(tst_app_mounts skein-desktop)
