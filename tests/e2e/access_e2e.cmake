# The program as a screen reader and a keyboard-only user meet it, built in-process on a real display
# with its own accessibility bus (tests/support/atspi_tree.py reads it from outside): a name for every control that takes
# the focus, in both languages, in every tab, dialog and find row, no name with a control character
# and, in Chinese, none in English but what may stay so; an unasked change announced; and each action
# done with real key events alone, the window's shortcuts among them.
skein_add_test(tst_app_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_access.cpp
    LIBS skein_app_tabs skein_page_ui skein_host nlohmann_json::nlohmann_json XVFB TIMEOUT 280 LOCK fuse)
