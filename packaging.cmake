# A Debian package of the programs and their manual pages:
#   cpack -G DEB        (in a build directory)
# makes tovik_VERSION_ARCH.deb; its dependencies are read from the shared
# libraries the programs link (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_PACKAGE_NAME tovik)
set(CPACK_PACKAGE_VENDOR "The tovik developers")
set(CPACK_PACKAGE_CONTACT "The tovik developers <tovik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "tovik shows a directory twenty names a page, each behind an input field, and runs the browser's own commands or any DOS command line typed over a row, through its own DOS layer and command interpreter.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs without their debugging symbols, as Debian ships programs.
set(CPACK_STRIP_FILES ON)
include(CPack)
