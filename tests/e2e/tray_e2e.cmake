# The whole program built in-process on a real display with a tray host (trayer): the watchdog's
# notification through the tray icon's own balloon, the Home words and the icon's tooltip.
skein_add_test(tst_tray_notify SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_notify.cpp
    LIBS skein_app_tabs skein_page_ui skein_host XVFB TIMEOUT 200)
# The tray as a desktop panel uses it over D-Bus: sni.py stands in for the panel's
# StatusNotifierWatcher on the test's own session bus, and reads and drives the exported menu
# (com.canonical.dbusmenu), icon and tooltip of the real program with its mounts.
skein_add_test(tst_app_tray SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_tray.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/app_mounted.h
    LIBS skein_host nlohmann_json::nlohmann_json XVFB TIMEOUT 280 LOCK standin_server fuse)
add_dependencies(tst_app_tray skein-desktop)
# Notifications through the notification service: notifyd.py stands in for it on the test's own
# session bus (with-display runs the suite inside dbus-run-session).
skein_add_test(tst_notifications SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
    LIBS skein_app_tabs skein_page_ui skein_host XVFB TIMEOUT 120)
