# Installs the build into a scratch prefix and checks that the programs and
# their manual pages land where users look for them, the interpreter among
# the programs' private helpers, where the installed tovik finds it; then
# makes the Debian package and checks it.
#   cmake -DBUILD=<build> -DPREFIX=<scratch prefix> -P install_check.cmake
cmake_minimum_required(VERSION 3.22)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/tovik libexec/tovik/command.com share/man/man1/tovik.1 share/man/man1/command.com.1
        share/tovik/shell/tovik.bash share/tovik/shell/tovik.zsh share/tovik/shell/tovik.fish)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
if(EXISTS "${PREFIX}/bin/command.com")
    message(FATAL_ERROR "command.com installed on everyone's PATH")
endif()
# Without COMSPEC, and with no command.com on PATH, the installed tovik
# lists its own directory (through the interpreter) and ends at the end of
# its input.
# Its drive C:\ is the prefix, never the host root, and its scratch drive,
# under TMPDIR, goes with the prefix.
file(MAKE_DIRECTORY "${PREFIX}/tmp/swap")
file(CHMOD "${PREFIX}/tmp/swap" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=COMSPEC
                        "DOS_MOUNTS=C:\\=${PREFIX};C:\\SWAP=${PREFIX}/tmp/swap"
                        PATH=/usr/bin:/bin TMPDIR=${PREFIX}/tmp "${PREFIX}/bin/tovik" "${PREFIX}/bin"
                INPUT_FILE /dev/null RESULT_VARIABLE failed OUTPUT_VARIABLE screen
                ERROR_VARIABLE errors)
if(failed OR NOT screen MATCHES "__________ tovik[\r\n]" OR errors MATCHES "cannot run")
    message(FATAL_ERROR "the installed tovik did not list its directory: ${failed} ${errors}")
endif()
find_program(MAN man)
if(MAN)
    # Without a warning in the C locale (ASCII) and in UTF-8 alike.
    foreach(locale C C.UTF-8)
        foreach(page tovik.1 command.com.1)
            execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=${locale} --unset=LANG
                                    "${MAN}" -l "${PREFIX}/share/man/man1/${page}"
                            RESULT_VARIABLE failed OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
            if(failed OR warnings MATCHES "warning")
                message(FATAL_ERROR "man -l ${page} in ${locale}: ${failed} ${warnings}")
            endif()
        endforeach()
    endforeach()
endif()

# The Debian package, made from the same build: the programs, the manual
# pages compressed, the copyright file and the changelog where Debian looks
# for them; and lintian, when it is there, finds no error in it.
set(package_directory "${BUILD}/package-check")
file(REMOVE_RECURSE "${package_directory}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${BUILD}/CPackConfig.cmake"
                        -B "${package_directory}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE made ERROR_VARIABLE made)
file(GLOB package "${package_directory}/*.deb")
if(failed OR NOT package)
    message(FATAL_ERROR "cpack -G DEB failed: ${made}")
endif()
execute_process(COMMAND dpkg-deb --contents "${package}" RESULT_VARIABLE failed
                OUTPUT_VARIABLE contents)
execute_process(COMMAND dpkg-deb --field "${package}" Maintainer Depends Description
                OUTPUT_VARIABLE fields)
if(failed)
    message(FATAL_ERROR "dpkg-deb cannot read ${package}")
endif()
foreach(path usr/bin/tovik usr/libexec/tovik/command.com usr/share/man/man1/tovik.1.gz
        usr/share/man/man1/command.com.1.gz usr/share/doc/tovik/copyright
        usr/share/doc/tovik/changelog.Debian.gz usr/share/tovik/shell/tovik.bash)
    if(NOT contents MATCHES " \\./${path}\n")
        message(FATAL_ERROR "not in the package: ${path}\n${contents}")
    endif()
endforeach()
if(NOT fields MATCHES "Maintainer: [^\n<]+ <[^@\n]+@[^@\n]+\\.[^@\n]+>\n"
   OR NOT fields MATCHES "Depends: [^\n]*libc6")
    message(FATAL_ERROR "the package's fields:\n${fields}")
endif()
find_program(LINTIAN lintian)
if(LINTIAN)
    # lintian leaves files in its temporary directory: one of its own here.
    file(MAKE_DIRECTORY "${package_directory}/tmp")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${package_directory}/tmp"
                            "${LINTIAN}" --fail-on error "${package}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE tags ERROR_QUIET)
    if(failed)
        message(FATAL_ERROR "lintian ${package}:\n${tags}")
    endif()
endif()
file(REMOVE_RECURSE "${package_directory}")
