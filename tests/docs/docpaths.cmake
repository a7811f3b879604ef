# Fails listing every backticked path in DOC (relative to SOURCE_DIR) that names nothing in the
# repository. Which tokens are paths, and where they are looked for:
# - A token is a path when it has no blank, parenthesis, colon, quote or '=' and either holds a '/'
#   or ends in .cpp, .h, .cmake, .py or .sh.
# - Tokens starting with '/', '~', './' or '../' name places outside the repository (system files,
#   HTTP routes, the user's home, a package's contents) and are passed over; write an rclone remote
#   control method or a server route with its leading '/' (`/core/stats`).
# - A token with a '/' is looked for under the root, page/src/, host/ and host/src/ when its first
#   segment is a folder of one of them (so the notes may say `session/commandline` or `src/tray/`);
#   any other first segment (`share/`, `DIR/`, `lib/`) names a place of an installed or running
#   program and is passed over. Build trees (folders holding CMakeCache.txt) are no folders of it.
# - A name without a '/' (`scopes.h`) must be a file somewhere in the repository's folders.
# - A path without an extension names a file by its stem: `session/commandline` passes when
#   commandline.h or commandline.cpp is there. `<name>` is any one segment, `{a,b}` is each of a
#   and b, and a path ending in '…' or '...' is checked up to there.
cmake_minimum_required(VERSION 3.25)

file(READ "${SOURCE_DIR}/${DOC}" text)
# Fenced blocks are drawings, not names; ';' would split CMake lists.
string(REGEX REPLACE "```[^`]*```" "" text "${text}")
string(REPLACE ";" " " text "${text}")
string(REGEX MATCHALL "`[^`]+`" tokens "${text}")

set(bases "" page/src/ host/ host/src/)
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(roots "")
foreach(e IN LISTS entries)
    if(IS_DIRECTORY "${SOURCE_DIR}/${e}" AND NOT e STREQUAL ".git" AND NOT EXISTS "${SOURCE_DIR}/${e}/CMakeCache.txt")
        list(APPEND roots "${e}")
    endif()
endforeach()

# Checks one path (no braces); sets found to TRUE or FALSE.
function(check_path path out)
    set(${out} FALSE PARENT_SCOPE)
    string(REGEX REPLACE "<[^>/]*>" "*" pattern "${path}")
    string(REGEX REPLACE "(…|\\.\\.\\.)$" "" pattern "${pattern}")
    if(NOT pattern MATCHES "/")
        foreach(r IN LISTS roots)
            file(GLOB_RECURSE hits "${SOURCE_DIR}/${r}/${pattern}")
            if(hits)
                set(${out} TRUE PARENT_SCOPE)
                return()
            endif()
        endforeach()
        return()
    endif()
    string(REGEX REPLACE "/$" "" pattern "${pattern}")
    foreach(b IN LISTS bases)
        file(GLOB hits LIST_DIRECTORIES true "${SOURCE_DIR}/${b}${pattern}" "${SOURCE_DIR}/${b}${pattern}.h"
            "${SOURCE_DIR}/${b}${pattern}.cpp")
        if(hits)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

# Whether the path's first segment is a folder of a base, so it names something of ours.
function(is_ours path out)
    set(${out} FALSE PARENT_SCOPE)
    string(REGEX REPLACE "/.*" "" first "${path}")
    if(first IN_LIST roots)
        set(${out} TRUE PARENT_SCOPE)
        return()
    endif()
    foreach(b IN LISTS bases)
        if(NOT b STREQUAL "" AND IS_DIRECTORY "${SOURCE_DIR}/${b}${first}")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

set(missing "")
set(checked 0)
foreach(t IN LISTS tokens)
    string(REGEX REPLACE "^`|`$" "" t "${t}")
    if(t MATCHES "[ \t\n()=:\"']" OR t MATCHES "^(/|~|\\./|\\.\\./)")
        continue()
    endif()
    if(NOT t MATCHES "/" AND NOT t MATCHES "\\.(cpp|h|cmake|py|sh)$")
        continue()
    endif()
    if(t MATCHES "/")
        is_ours("${t}" ours)
        if(NOT ours)
            continue()
        endif()
    endif()
    set(paths "${t}")
    if(t MATCHES "^([^{]*){([^}]*)}(.*)$")
        set(head "${CMAKE_MATCH_1}")
        set(tail "${CMAKE_MATCH_3}")
        string(REPLACE "," ";" alternatives "${CMAKE_MATCH_2}")
        set(paths "")
        foreach(a IN LISTS alternatives)
            list(APPEND paths "${head}${a}${tail}")
        endforeach()
    endif()
    foreach(p IN LISTS paths)
        math(EXPR checked "${checked} + 1")
        check_path("${p}" found)
        if(NOT found)
            list(APPEND missing "${p}")
        endif()
    endforeach()
endforeach()

list(REMOVE_DUPLICATES missing)
if(missing)
    list(JOIN missing "\n  " listed)
    message(FATAL_ERROR "${DOC} names paths that do not exist:\n  ${listed}")
endif()
message(STATUS "${DOC}: ${checked} paths, all there")
