# A Debian package of the programs and their manual pages:
#   cpack -G DEB        (in a build directory)
# makes tovik_VERSION-REVISION_ARCH.deb; its dependencies are read from the
# shared libraries the programs link (dpkg-shlibdeps, from dpkg-dev).
#
# Whoever builds a package for others names themselves its maintainer:
#   -DTOVIK_PACKAGE_MAINTAINER="Full Name <address@example.org>"
# or, as Debian's own tools read them, DEBFULLNAME and DEBEMAIL (or DEBEMAIL
# alone, as "Full Name <address>") in the environment of the first configure.
set(maintainer "The tovik developers <tovik@tovik.invalid>")
if("$ENV{DEBEMAIL}" MATCHES "<.+@.+>")
    set(maintainer "$ENV{DEBEMAIL}")
elseif(NOT "$ENV{DEBEMAIL}" STREQUAL "" AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(TOVIK_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
    "The Debian package's maintainer, as Full Name <address>")
set(TOVIK_PACKAGE_REVISION 1 CACHE STRING "The Debian revision of the package's version")

set(CPACK_PACKAGE_NAME tovik)
set(CPACK_PACKAGE_VENDOR "The tovik developers")
set(CPACK_PACKAGE_CONTACT "${TOVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of a package's description stand within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "tovik shows a directory twenty names a page, each behind an input field,
and runs the browser's own commands or any DOS command line typed over a
row, through its own DOS layer and command interpreter (command.com).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOVIK_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# terminfo's library is loaded when first needed, which dpkg-shlibdeps
# cannot see: the package that holds it is named here.
execute_process(COMMAND dpkg-query -S "*/${TOVIK_TERMINFO_LIBRARY}" OUTPUT_VARIABLE terminfo_owners
                ERROR_QUIET)
if(terminfo_owners MATCHES "^([^:,\n]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The programs without their debugging symbols, as Debian ships programs.
set(CPACK_STRIP_FILES ON)

# What Debian asks of every package beside its files, made here and put in
# by packaging_stage.cmake once cpack has staged the files: the copyright
# file, in Debian's machine-readable form, from LICENSE; and the changelog.
set(debian_directory ${PROJECT_BINARY_DIR}/debian)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(license_text "")
set(copyright_holders "")
foreach(line IN LISTS license_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(copyright_holders "${CMAKE_MATCH_1}")
    elseif(NOT copyright_holders STREQUAL "")
        # The license's text, after its notice, indented; a blank line is " .".
        if(line STREQUAL "")
            string(APPEND license_text "\n .")
        else()
            string(APPEND license_text "\n ${line}")
        endif()
    endif()
endforeach()
string(REGEX REPLACE "^\n \\." "" license_text "${license_text}")
if(copyright_holders STREQUAL "")
    message(FATAL_ERROR "LICENSE holds no line \"Copyright (c) ...\"")
endif()
# Debian's name for the MIT license LICENSE holds.
file(WRITE ${debian_directory}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright_holders}
License: Expat${license_text}
")
# The changelog's date honours SOURCE_DATE_EPOCH, for a package built again
# byte for byte.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(package_version ${PROJECT_VERSION}-${TOVIK_PACKAGE_REVISION})
file(WRITE ${debian_directory}/changelog.Debian
     "${CPACK_PACKAGE_NAME} (${package_version}) unstable; urgency=medium

  * Package of ${PROJECT_NAME} ${PROJECT_VERSION}.

 -- ${TOVIK_PACKAGE_MAINTAINER}  ${changelog_date}
")
# cpack passes every CPACK_ variable on to the staging script.
set(CPACK_TOVIK_DEBIAN_DIRECTORY ${debian_directory})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging_stage.cmake)
include(CPack)
