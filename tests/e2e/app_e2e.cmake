# The Home view and the page's frame in the real program: window, server control, password
# dialog, silent start, second launch, missing server executable.
skein_add_test(tst_app_home SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_home.cpp
    LIBS Qt6::Gui nlohmann_json::nlohmann_json PkgConfig::SODIUM XVFB TIMEOUT 280 LOCK standin_server)
add_dependencies(tst_app_home skein-desktop)
