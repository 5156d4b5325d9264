# The temporary directory every test runs with (TMPDIR): made empty before
# the tests, and found empty again after them, so that a test that leaves a
# tree or a file behind fails the run, whether it passed or not.
#   cmake -DDIR=<directory> -DMODE=prepare|check -P temp_check.cmake
cmake_minimum_required(VERSION 3.22)
if(MODE STREQUAL "prepare")
    file(REMOVE_RECURSE "${DIR}")
    file(MAKE_DIRECTORY "${DIR}")
    return()
endif()
file(GLOB left RELATIVE "${DIR}" LIST_DIRECTORIES true "${DIR}/*" "${DIR}/.*")
list(REMOVE_ITEM left "." "..")
# Made private, then removed, so that the next run starts from nothing.
execute_process(COMMAND chmod -R u+rwx "${DIR}" ERROR_QUIET)
file(REMOVE_RECURSE "${DIR}")
if(left)
    list(JOIN left "\n  " shown)
    message(FATAL_ERROR "the tests left these in their temporary directory:\n  ${shown}")
endif()
