# The window under a real window manager (xfwm4): restored from minimised by every way to show it,
# a click on the tray icon (sni.py as the panel) showing and hiding it, the icon registering with a
# panel that starts later, and the whole frame on a 1024x600 screen.
skein_add_test(tst_window_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_e2e.cpp LIBS Qt6::Core XVFB TIMEOUT 200 LOCK standin_server)
add_dependencies(tst_window_e2e skein-desktop)
# Debian's xfce4-panel with xfwm4, clicked and typed at with xdotool: the icon over StatusNotifierItem
# and XEmbed, show and hide, the menu's entries, the emblem on screen.
skein_add_test(tst_xfce_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/xfce_panel.cpp LIBS Qt6::Gui XVFB TIMEOUT 180 LOCK standin_server)
add_dependencies(tst_xfce_panel skein-desktop)
# Wayland: Debian's sway, headless, with waybar started after the program; a click on the icon through
# a virtual pointer (wlpointer.py) hides and shows the window.
skein_add_test(tst_sway_waybar SOURCES ${CMAKE_CURRENT_LIST_DIR}/sway_waybar.cpp LIBS Qt6::Gui XVFB TIMEOUT 120 LOCK standin_server)
add_dependencies(tst_sway_waybar skein-desktop)
# Wayland with Qt's own title bar (weston draws none): its colours follow a live switch of the scheme.
skein_add_test(tst_wayland_titlebar SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_titlebar.cpp LIBS Qt6::Gui XVFB TIMEOUT 90)
add_dependencies(tst_wayland_titlebar skein-desktop)
