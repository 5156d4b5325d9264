# Installs the build into a scratch prefix and checks that the programs and
# their manual pages land where users look for them.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/tovik bin/command.com share/man/man1/tovik.1 share/man/man1/command.com.1)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
find_program(MAN man)
if(MAN)
    foreach(page tovik.1 command.com.1)
        execute_process(COMMAND "${MAN}" -l "${PREFIX}/share/man/man1/${page}"
                        RESULT_VARIABLE failed OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
        if(failed OR warnings MATCHES "warning")
            message(FATAL_ERROR "man -l ${page}: ${failed} ${warnings}")
        endif()
    endforeach()
endif()
