# Installation and the Debian package.
#
# Both programs look for their "Language" and "Update" folders beside their own executable (the
# resolved /proc/self/exe), so everything of theirs lives in one folder of its own, and /usr/bin
# holds links to the two programs only:
#
#   /usr/lib/norvik-downloaders/NorvikDownloader, FixpointDownloader
#   /usr/lib/norvik-downloaders/Language/English.lng
#   /usr/lib/norvik-downloaders/English.lng -> Language/English.lng   (NorvikDownloader's /Lang=)
#   /usr/lib/norvik-downloaders/Update -> /etc/norvik-downloaders/Update   (the host's product list)
#   /usr/lib/norvik-downloaders/tools/hostsim                          (the host simulator)
#   /usr/lib/norvik-downloaders/tools/listsign                         (keys and signatures of lists)
#   /usr/bin/NorvikDownloader, /usr/bin/FixpointDownloader -> ../lib/norvik-downloaders/...
#
# The window's pictures are compiled into the programs as Qt resources; there are no loose ones.
set(NORVIK_PACKAGE_NAME norvik-downloaders)
set(NORVIK_PROGRAM_DIR lib/${NORVIK_PACKAGE_NAME})
set(NORVIK_CONFIG_DIR /etc/${NORVIK_PACKAGE_NAME})
set(NORVIK_DOC_DIR share/doc/${NORVIK_PACKAGE_NAME})
set(staging ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${staging})

install(TARGETS NorvikDownloader FixpointDownloader RUNTIME DESTINATION ${NORVIK_PROGRAM_DIR})
if(TARGET hostsim)
  install(TARGETS hostsim RUNTIME DESTINATION ${NORVIK_PROGRAM_DIR}/tools)
endif()
# A publisher makes the list key and signs each list with it.
if(TARGET listsign)
  install(TARGETS listsign RUNTIME DESTINATION ${NORVIK_PROGRAM_DIR}/tools)
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/Language/English.lng DESTINATION ${NORVIK_PROGRAM_DIR}/Language)
# The example list is a configuration file: a host or an administrator replaces it, and an
# upgrade keeps what they wrote.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/Update/Freeware.ini DESTINATION ${NORVIK_CONFIG_DIR}/Update)

# The links are made here and installed as links.
function(norvik_link name target)
  file(CREATE_LINK ${target} ${staging}/${name} SYMBOLIC)
endfunction()
norvik_link(bin-NorvikDownloader ../${NORVIK_PROGRAM_DIR}/NorvikDownloader)
norvik_link(bin-FixpointDownloader ../${NORVIK_PROGRAM_DIR}/FixpointDownloader)
norvik_link(English.lng Language/English.lng)
norvik_link(Update ${NORVIK_CONFIG_DIR}/Update)
install(FILES ${staging}/bin-NorvikDownloader DESTINATION bin RENAME NorvikDownloader)
install(FILES ${staging}/bin-FixpointDownloader DESTINATION bin RENAME FixpointDownloader)
install(FILES ${staging}/English.lng ${staging}/Update DESTINATION ${NORVIK_PROGRAM_DIR})

# Documentation: the copyright, the changelog and the manual pages, compressed as Debian wants.
find_program(NORVIK_GZIP gzip)
set(compressed)
foreach(doc changelog man/NorvikDownloader.1 man/FixpointDownloader.1)
  get_filename_component(base ${doc} NAME)
  add_custom_command(OUTPUT ${staging}/${base}.gz
    COMMAND ${NORVIK_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${doc} > ${staging}/${base}.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${doc} VERBATIM)
  list(APPEND compressed ${staging}/${base}.gz)
endforeach()
add_custom_target(norvik_package_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${staging}/changelog.gz DESTINATION ${NORVIK_DOC_DIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/examples/FreeWare.dat DESTINATION ${NORVIK_DOC_DIR}/examples)
# For a host's developer: the bus, its messages and introspection data, and a small host.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/host-bus.md DESTINATION ${NORVIK_DOC_DIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tools/example-host/example_host.py DESTINATION ${NORVIK_DOC_DIR}/examples)
install(FILES ${staging}/NorvikDownloader.1.gz ${staging}/FixpointDownloader.1.gz DESTINATION share/man/man1)

file(WRITE ${staging}/conffiles "${NORVIK_CONFIG_DIR}/Update/Freeware.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NORVIK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloaders that fetch, verify and run installers for a host product")
# The summary is the first line of the control file's description; CPack indents this body.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "NorvikDownloader and FixpointDownloader are started by a host product to fetch
software installers from a product list with a resumable multi-part HTTP
transfer, check their MD5 digests (and the Authenticode signature of a signed
executable), run them, and tell the host's window about each product over the
D-Bus session bus. A small skinned window with a tray icon shows the progress.

The package also holds a host simulator for trying the programs out, and
listsign, which makes a key pair for product lists and signs lists with it.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norvik downloaders team <downloaders@norvik.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The dependencies are the libraries dpkg-shlibdeps finds: the X11 (xcb) and offscreen platform
# plugins come with libqt6gui6. Recommended: the faces the window falls back to, the Wayland
# platform plugin and Qt's own translations (the standard buttons of the boxes). Suggested: wine
# for Windows installers, and python3-dbus with python3-gi for the example host in the docs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, python3-dbus, python3-gi")
# On purge, postrm removes what the programs wrote to the shared download folder.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${staging}/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's own outputs stay out of a source package.
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")
include(CPack)
