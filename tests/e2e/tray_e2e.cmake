# The whole program built in-process on a real display with a tray host (trayer): the watchdog's
# notification through the tray icon's own balloon, the Home words and the icon's tooltip.
skein_add_test(tst_tray_notify SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_notify.cpp
    LIBS skein_app_tabs skein_page_ui skein_host XVFB TIMEOUT 200)
