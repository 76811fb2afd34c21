# The Windows side of the build (included from the top-level CMakeLists.txt
# when WIN32): how the module, the stand-in host's DLL and vantrel-host.exe
# are linked, and the suite that runs them under Wine.
#
# The module links the compiler's C++ runtime statically, so it imports only
# Windows' own DLLs and the host's, and it borrows the process's C++ unwinder
# at run time (link/windows_shared_unwinder.cpp). It names the host's DLLs through
# import libraries made from the host interface's definition files
# (src/host_interface/*.def), one for each host library prefix, for the DLL that
# VANTREL_HOST_DLLS maps the prefix to. The host side (the program and the
# stand-in host's DLL) uses the compiler's shared runtime DLLs, which are
# copied beside the program: one unwinder for the process, with which every
# module registers its frames.

set(VANTREL_HOST_DLLS
  "zub=vantrel-standin.dll;qy=vantrel-standin.dll;tlk=vantrel-standin.dll;vo=vantrel-standin.dll;ke=vantrel-standin.dll"
  CACHE STRING "The DLL that the module imports each host library prefix's operations from, as PREFIX=DLL pairs")

enable_language(RC)
configure_file(${VANTREL_MODULE_DIR}/command/version.rc.in ${CMAKE_BINARY_DIR}/vantrel-version.rc @ONLY)

# The DLL that mapping (PREFIX=DLL pairs) names for prefix, in dll; an error
# for a prefix that it maps twice or not at all, or one with no definition file.
function(vantrel_host_dll_of prefix mapping dll)
  set(found)
  foreach(pair IN LISTS mapping)
    if(NOT pair MATCHES "^([A-Za-z0-9_]+)=([^=]+)$")
      message(FATAL_ERROR "Host DLLs \"${mapping}\": \"${pair}\" is not PREFIX=DLL")
    endif()
    if(NOT EXISTS ${VANTREL_MODULE_DIR}/host_interface/${CMAKE_MATCH_1}.def)
      message(FATAL_ERROR "Host DLLs \"${mapping}\": no host library has the prefix ${CMAKE_MATCH_1}")
    endif()
    if(CMAKE_MATCH_1 STREQUAL prefix)
      if(found)
        message(FATAL_ERROR "Host DLLs \"${mapping}\" map ${prefix} twice")
      endif()
      set(found ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "Host DLLs \"${mapping}\" name no DLL for the prefix ${prefix}")
  endif()
  set(${dll} ${found} PARENT_SCOPE)
endfunction()

# Makes target, a MODULE library of the module's objects, the module DLL:
# the unwinder shim, the version resource, the static runtime, and one import
# library for each host prefix, naming the DLL that mapping gives it. The
# import libraries are cdecl ones for i386: dlltool's --leading-underscore
# makes the symbols that the compiler's references use (_qyFree, and
# __imp__qyFree for a dllimport call) while the DLL's import table keeps the
# undecorated export name (qyFree); -U would put the underscore into that name
# too. Each is made in its own directory from a relative name, since dlltool
# names the library's internal symbols after the path it writes to.
function(vantrel_make_windows_module target mapping)
  target_sources(${target} PRIVATE
    ${VANTREL_MODULE_DIR}/link/windows_shared_unwinder.cpp ${CMAKE_BINARY_DIR}/vantrel-version.rc)
  target_link_options(${target} PRIVATE -static -Wl,--no-undefined)
  set(directory ${CMAKE_BINARY_DIR}/host-imports/${target})
  file(MAKE_DIRECTORY ${directory})
  set(libraries)
  foreach(definition IN LISTS VANTREL_HOST_DEFINITIONS)
    get_filename_component(prefix ${definition} NAME_WE)
    vantrel_host_dll_of(${prefix} "${mapping}" dll)
    # A changed DLL name changes this file, which remakes the library.
    file(CONFIGURE OUTPUT ${directory}/lib${prefix}.dll-name CONTENT "${dll}\n")
    add_custom_command(OUTPUT ${directory}/lib${prefix}.a
      COMMAND ${CMAKE_DLLTOOL} -m i386 --leading-underscore -d ${definition} -D ${dll} -l lib${prefix}.a
      WORKING_DIRECTORY ${directory}
      DEPENDS ${definition} ${directory}/lib${prefix}.dll-name
      COMMENT "Making the import library of ${prefix} for ${dll}"
      VERBATIM)
    list(APPEND libraries ${directory}/lib${prefix}.a)
  endforeach()
  add_custom_target(${target}_host_imports DEPENDS ${libraries})
  add_dependencies(${target} ${target}_host_imports)
  target_link_libraries(${target} PRIVATE ${libraries})
endfunction()

vantrel_make_windows_module(vantrel "${VANTREL_HOST_DLLS}")

set_target_properties(vantrel-standin PROPERTIES PREFIX "")
target_link_options(vantrel-standin PRIVATE -Wl,--export-all-symbols)

# The compiler's runtime DLLs that the host side needs, beside the program.
set(VANTREL_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "The compiler's runtime DLL ${dll} was not found")
  endif()
  list(APPEND VANTREL_RUNTIME_DLLS "${found}")
endforeach()
add_custom_command(TARGET vantrel-host POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VANTREL_RUNTIME_DLLS} $<TARGET_FILE_DIR:vantrel-host>
  VERBATIM)

# A host process without the compiler's runtime DLLs, for the styles of host
# errors that need no C++ unwinder: the stand-in host's DLL and the program
# linked statically, in static-runtime/ with a copy of the module and no
# runtime DLL beside them.
get_target_property(VANTREL_STANDIN_SOURCES vantrel-standin SOURCES)
add_library(vantrel-standin-static-runtime SHARED ${VANTREL_STANDIN_SOURCES})
target_include_directories(vantrel-standin-static-runtime PUBLIC ${PROJECT_SOURCE_DIR} ${VANTREL_MODULE_DIR})
target_compile_definitions(vantrel-standin-static-runtime PRIVATE VANTREL_BUILDING_HOST)
target_link_libraries(vantrel-standin-static-runtime PUBLIC Threads::Threads)
# The static runtime's own symbols stay inside the DLL.
target_link_options(vantrel-standin-static-runtime PRIVATE
  -static -Wl,--export-all-symbols
  -Wl,--exclude-libs,libstdc++.a:libsupc++.a:libgcc.a:libgcc_eh.a:libwinpthread.a:libmingwex.a:libmingw32.a:libmoldname.a)
get_target_property(VANTREL_HOST_SOURCES vantrel-host SOURCES)
add_executable(vantrel-host-static-runtime ${VANTREL_HOST_SOURCES})
target_compile_definitions(vantrel-host-static-runtime PRIVATE $<TARGET_PROPERTY:vantrel-host,COMPILE_DEFINITIONS>)
target_link_libraries(vantrel-host-static-runtime PRIVATE vantrel-standin-static-runtime)
target_link_options(vantrel-host-static-runtime PRIVATE -static)
set_target_properties(vantrel-standin-static-runtime vantrel-host-static-runtime PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static-runtime
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static-runtime)
set_target_properties(vantrel-standin-static-runtime PROPERTIES OUTPUT_NAME vantrel-standin)
set_target_properties(vantrel-host-static-runtime PROPERTIES OUTPUT_NAME vantrel-host)
add_custom_command(TARGET vantrel-host-static-runtime POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantrel> $<TARGET_FILE_DIR:vantrel-host-static-runtime>
  VERBATIM)
add_dependencies(vantrel-host-static-runtime vantrel)

