# A real self-update: two builds of the program, version N and N+1, that look for updates on a
# loopback port and trust a key made for the tests, released with scripts/release and installed per
# user. Each build compiles its own build settings (see host/src/buildsettings.cpp).
set(SKEIN_UPDATE_TEST_PORT 47615)
set(SKEIN_UPDATE_TEST_KEY ${CMAKE_CURRENT_BINARY_DIR}/update-test)
if(NOT EXISTS ${SKEIN_UPDATE_TEST_KEY}.key)
    execute_process(COMMAND minisign -G -W -f -p ${SKEIN_UPDATE_TEST_KEY}.pub -s ${SKEIN_UPDATE_TEST_KEY}.key
        OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND base64 -w0 ${SKEIN_UPDATE_TEST_KEY}.pub OUTPUT_VARIABLE SKEIN_UPDATE_TEST_PUBKEY
    COMMAND_ERROR_IS_FATAL ANY)
math(EXPR SKEIN_NEXT_PATCH "${PROJECT_VERSION_PATCH} + 1")
set(SKEIN_NEXT_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${SKEIN_NEXT_PATCH})
get_target_property(SKEIN_MAIN_SOURCES skein-desktop SOURCES)
get_target_property(SKEIN_MAIN_DIR skein-desktop SOURCE_DIR)
list(TRANSFORM SKEIN_MAIN_SOURCES PREPEND ${SKEIN_MAIN_DIR}/)
foreach(release "now;${PROJECT_VERSION}" "next;${SKEIN_NEXT_VERSION}")
    list(GET release 0 name)
    list(GET release 1 version)
    add_executable(skein_update_${name} ${SKEIN_MAIN_SOURCES} ${PROJECT_SOURCE_DIR}/host/src/buildsettings.cpp)
    set_target_properties(skein_update_${name} PROPERTIES OUTPUT_NAME skein-desktop
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/update-${name})
    target_compile_definitions(skein_update_${name} PRIVATE SKEIN_VERSION="${version}"
        SKEIN_UPDATE_SOURCES="http://127.0.0.1:${SKEIN_UPDATE_TEST_PORT}/latest.json"
        SKEIN_UPDATE_PUBKEY="${SKEIN_UPDATE_TEST_PUBKEY}")
    target_link_libraries(skein_update_${name} PRIVATE skein_host skein_app_tabs skein_page_ui skein_page_logic skein_warnings)
endforeach()

skein_add_test(tst_app_selfupdate SOURCES tst_app_selfupdate.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/testhttpserver.h
    LIBS Qt6::Gui Qt6::Network nlohmann_json::nlohmann_json skein_host XVFB TIMEOUT 280 LOCK standin_server update_port fuse)
target_include_directories(tst_app_selfupdate PRIVATE ${PROJECT_SOURCE_DIR}/tests/updater)
target_compile_definitions(tst_app_selfupdate PRIVATE
    SKEIN_UPDATE_TEST_PORT=${SKEIN_UPDATE_TEST_PORT}
    SKEIN_UPDATE_TEST_KEY="${SKEIN_UPDATE_TEST_KEY}.key"
    SKEIN_NOW_PROGRAM="${CMAKE_BINARY_DIR}/tests/update-now/skein-desktop"
    SKEIN_NEXT_PROGRAM="${CMAKE_BINARY_DIR}/tests/update-next/skein-desktop"
    SKEIN_VERSION="${PROJECT_VERSION}" SKEIN_NEXT_VERSION="${SKEIN_NEXT_VERSION}")
add_dependencies(tst_app_selfupdate skein_update_now skein_update_next)
