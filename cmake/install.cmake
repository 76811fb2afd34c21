# What cmake --install puts where (included from the top-level
# CMakeLists.txt), the same on both systems, under the prefix:
#   lib/vantrel/     the module, where a host looks for it
#   bin/             vantrel-host, with the stand-in host's DLL and the
#                    compiler's runtime DLLs beside it on Windows
#   lib/             the stand-in host's library on Linux, which vantrel-host
#                    finds through its RUNPATH, relative to the program
#   share/doc/vantrel/README.md
# (lib, bin and share/doc as GNUInstallDirs names them for the prefix.)
# vantrel-host looks for the module at lib/vantrel/ relative to itself
# (VANTREL_MODULE_DIR_FROM_PROGRAM, set where the program is defined), so an
# installed tree works wherever it is moved.
set(VANTREL_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vantrel)
file(RELATIVE_PATH VANTREL_LIBRARY_DIR_FROM_PROGRAM
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(NOT WIN32)
  set_target_properties(vantrel-host PROPERTIES
    INSTALL_RPATH "$ORIGIN/${VANTREL_LIBRARY_DIR_FROM_PROGRAM}")
endif()

install(TARGETS vantrel LIBRARY DESTINATION ${VANTREL_MODULE_INSTALL_DIR})
# The stand-in's import library (Windows) is of no use to a user.
install(TARGETS vantrel-host vantrel-standin
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development EXCLUDE_FROM_ALL)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
  install(FILES ${VANTREL_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The package for a host's users: vantrel-VERSION-win32.zip, with
  # vantrel.dll and a short text on how to use it, from the package target
  # (cmake --build build-windows --target package).
  # Its text lists the DLLs that this build's module imports from.
  set(VANTREL_HOST_DLL_LINES)
  foreach(definition IN LISTS VANTREL_HOST_DEFINITIONS)
    get_filename_component(prefix ${definition} NAME_WE)
    vantrel_host_dll_of(${prefix} "${VANTREL_HOST_DLLS}" dll)
    file(STRINGS ${definition} lines REGEX "^[ \t]+[A-Za-z_]")
    list(TRANSFORM lines STRIP)
    list(JOIN lines "\n        " operations)
    string(APPEND VANTREL_HOST_DLL_LINES "    from ${dll} (prefix ${prefix}):\n        ${operations}\n")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-win32.txt.in
                 ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS vantrel LIBRARY DESTINATION . COMPONENT win32_package EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION . COMPONENT win32_package EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  # Without its debugging sections the DLL is under a third of the size and names
  # no source path.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};win32_package;/")
  include(CPack)
endif()
