# What `cmake --install` puts where, and the two Debian packages cpack makes of it:
# tavelkin (the programs, the frame source, the man pages; no GTK) and tavelkin-gui (the
# dialog's module, the desktop entry and the icon).
#
#   bin/                      tavelkin, tavelkin-index, tavelkin-preview, tavelkin-run
#   lib/tavelkin/             libdgdecode.so and tavelkin-gui.so, found by the programs
#                             through a path relative to themselves
#   share/tavelkin/examples/  the job template to copy into a working folder
#   share/man/man1/           a page per program
#   share/applications/       the desktop entry
#   share/icons/hicolor/      the program's icon
if(WIN32)
  return()
endif()

set(packaging ${PROJECT_SOURCE_DIR}/packaging)

foreach(program tavelkin tavelkin-index tavelkin-preview tavelkin-run)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavelkin)
  endif()
endforeach()
# tavelkin-index has nothing to load; its build-folder search path is dropped.
if(TARGET tavelkin-index)
  set_target_properties(tavelkin-index PROPERTIES INSTALL_RPATH "")
endif()
if(TARGET dgdecode)
  install(TARGETS dgdecode LIBRARY DESTINATION ${TAVELKIN_INSTALL_PRIVATE_LIBDIR}
          COMPONENT tavelkin)
endif()
if(TARGET tavelkin_gui)
  install(TARGETS tavelkin_gui LIBRARY DESTINATION ${TAVELKIN_INSTALL_PRIVATE_LIBDIR}
          COMPONENT gui)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/examples/VirtualDub.jobs.template
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavelkin/examples COMPONENT tavelkin)

# The pages are compressed as the system's man pages are (gzip -n: no name or time inside,
# so the package is the same from build to build).
find_program(TAVELKIN_GZIP gzip)
foreach(page tavelkin.1 tavelkin-index.1 tavelkin-preview.1 tavelkin-run.1)
  if(TAVELKIN_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${TAVELKIN_GZIP} -9n < ${packaging}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${packaging}/man/${page}
      VERBATIM)
    list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
  else()
    list(APPEND man_pages ${packaging}/man/${page})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tavelkin)

if(TAVELKIN_BUILD_GUI)
  install(FILES ${packaging}/tavelkin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT gui)
  install(FILES ${packaging}/tavelkin.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps COMPONENT gui)
endif()

# The Debian packages: `cpack -G DEB` in the build folder (tools/test-package builds and
# tries them). Their dependencies are read from the libraries each one's files link: the
# programs link the toolkit's base library only, the dialog's module GTK and the rest.
set(CPACK_PACKAGE_NAME tavelkin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavelkin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepares batch conversions of MPEG-2 clips to AVI")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tavelkin samples frames of indexed MPEG-2 clips (.d2v), finds their black\n"
  "bars, works out a crop and a resize, writes an AviSynth script beside each\n"
  "clip and appends two-pass jobs to VirtualDub's job list. It comes with its\n"
  "own indexer (tavelkin-index), its own MPEG-2 frame source library, a\n"
  "preview program (tavelkin-preview), and a runner that encodes the queued\n"
  "jobs into AVI files on Linux (tavelkin-run).")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tavelkin gui)
set(CPACK_DEBIAN_TAVELKIN_PACKAGE_NAME tavelkin)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME tavelkin-gui)
set(CPACK_COMPONENT_TAVELKIN_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_GUI_DESCRIPTION
    "the dialog of Tavelkin\nThe window in which Tavelkin's clips are dropped, analysed and queued,\nwith its desktop entry and icon.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tavelkin-preview sets its text in DejaVu Sans, which no linked library names.
set(CPACK_DEBIAN_TAVELKIN_PACKAGE_DEPENDS fonts-dejavu-core)
# The dialog's module is the program's own, of the same build.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "tavelkin (= ${PROJECT_VERSION})")
include(CPack)
