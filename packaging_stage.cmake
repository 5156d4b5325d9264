# Run by cpack once it has staged the package's files, before it packs them:
# puts in what a Debian package holds beside them and `cmake --install` has
# no use for. The manual pages are compressed, the copyright file and the
# compressed changelog go to the package's documentation directory. gzip -n
# keeps no file name or time in what it compresses, as Debian asks.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
find_program(GZIP gzip REQUIRED)
# Without dpkg-shlibdeps cpack would make the package with no dependencies.
find_program(SHLIBDEPS dpkg-shlibdeps)
if(NOT SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing, to read the package's dependencies: "
                        "apt-get install dpkg-dev")
endif()
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(compress file)
    execute_process(COMMAND "${GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot compress ${file}")
    endif()
    file(CHMOD "${file}.gz" PERMISSIONS ${file_permissions})
endfunction()

file(GLOB pages "${root}/share/man/man*/*")
foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
        compress("${page}")
    endif()
endforeach()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(CHMOD "${root}/share/doc" "${doc}" PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
file(COPY "${CPACK_TOVIK_DEBIAN_DIRECTORY}/copyright" "${CPACK_TOVIK_DEBIAN_DIRECTORY}/changelog.Debian"
     DESTINATION "${doc}" FILE_PERMISSIONS ${file_permissions})
compress("${doc}/changelog.Debian")
