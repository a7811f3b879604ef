# Fails when a file of the page reaches past its own folders for an include. The page's libraries
# see host/api/ alone on their include path, so with this rule host.h is all of the host the page
# can include: nothing climbs out with "..", nothing is named by an absolute path.
# Run as: cmake -DPAGE_DIR=<page/src> -DSTAMP=<file> -P checkincludes.cmake
file(GLOB_RECURSE sources "${PAGE_DIR}/*.cpp" "${PAGE_DIR}/*.h")
set(bad "")
foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
        if(line MATCHES "[\"<]([^\">]*)[\">]")
            set(name "${CMAKE_MATCH_1}")
            if(name MATCHES "(^|/)\\.\\.(/|$)" OR IS_ABSOLUTE "${name}")
                file(RELATIVE_PATH where "${PAGE_DIR}" "${source}")
                list(APPEND bad "${where}: #include ${name}")
            endif()
        endif()
    endforeach()
endforeach()
if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "The page includes only its own files and host.h:\n  ${text}")
endif()
file(TOUCH "${STAMP}")
