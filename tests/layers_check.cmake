# Checks the layers of src/. No include runs from a lower folder to a higher
# one, so that the folders never include each other in a cycle; and only
# src/host includes the system's headers, so that everything above it speaks
# to the system through it and the DOS rules below it are tested without one.
#   cmake -DSOURCE=<tree> [-DRULE=upwards|system] -P layers_check.cmake
# RULE checks one of the two alone; without it, both.
cmake_minimum_required(VERSION 3.22)
# Lowest first: dos (the DOS rules, which make no system call), host (the
# system), then the browser's folders.
set(layers dos host state console screen exits startup listing commands main)
# The interpreter stands beside the browser and uses only these.
set(interpreter_uses dos host interpreter)

# An include in angle brackets outside src/host names a header of the C++
# standard library (<vector>, <csignal>, <cerrno>): a name with a dot or a
# slash in it (<unistd.h>, <sys/stat.h>, <termios.h>) is the system's.
set(system_folder host)

file(GLOB_RECURSE files RELATIVE "${SOURCE}/src" "${SOURCE}/src/*.h" "${SOURCE}/src/*.cpp")
set(faults "")
set(system_faults "")
foreach(file ${files})
    string(REGEX MATCH "^[^/]+" folder "${file}")
    list(FIND layers "${folder}" level)
    if(level EQUAL -1 AND NOT folder STREQUAL "interpreter")
        string(APPEND faults "\n  ${file}: in a folder that has no place among the layers")
        continue()
    endif()
    file(STRINGS "${SOURCE}/src/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        string(REGEX MATCH "^[^/]+" used "${header}")
        if(used STREQUAL folder)
            continue()
        endif()
        if(folder STREQUAL "interpreter")
            if(NOT used IN_LIST interpreter_uses)
                string(APPEND faults "\n  ${file} includes ${header}")
            endif()
            continue()
        endif()
        list(FIND layers "${used}" used_level)
        if("${file} includes ${header}" IN_LIST allowed_upwards)
            continue()
        endif()
        if(used_level EQUAL -1 OR used_level GREATER level)
            string(APPEND faults "\n  ${file} includes ${header}")
        endif()
    endforeach()

    if(folder STREQUAL system_folder)
        continue()
    endif()
    file(STRINGS "${SOURCE}/src/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    set(system_headers "")
    foreach(line ${lines})
        string(REGEX REPLACE "^[^<]*<([^>]*)>.*$" "\\1" header "${line}")
        if(header MATCHES "[./]")
            list(APPEND system_headers "${header}")
        endif()
    endforeach()
    foreach(header ${system_headers})
        string(APPEND system_faults "\n  ${file} includes <${header}>")
    endforeach()
endforeach()
if(RULE STREQUAL "system")
    set(faults "")
elseif(RULE STREQUAL "upwards")
    set(system_faults "")
endif()
if(faults)
    string(APPEND message "\nincludes that run upwards (${layers}, lowest first):${faults}")
endif()
if(system_faults)
    string(APPEND message "\nsystem headers outside src/${system_folder}:${system_faults}")
endif()
if(message)
    message(FATAL_ERROR "${message}")
endif()
