# The Windows side of the build (included from the top-level CMakeLists.txt
# when WIN32): how the module, the stand-in host's DLL and vantrel-host.exe
# are linked, and the suite that runs them under Wine.
#
# The module links the compiler's C++ runtime statically, so it imports only
# Windows' own DLLs and vantrel-standin.dll, and it borrows the process's C++
# unwinder at run time (platform/unwind_windows.cpp). The host side (the
# program and the stand-in host's DLL) uses the compiler's shared runtime
# DLLs, which are copied beside the program: one unwinder for the process,
# with which every module registers its frames.

set_target_properties(vantrel-standin PROPERTIES PREFIX "")
target_link_options(vantrel-standin PRIVATE -Wl,--export-all-symbols)

target_sources(vantrel_code PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows_wait.cpp)
target_sources(vantrel PRIVATE ${PROJECT_SOURCE_DIR}/platform/unwind_windows.cpp)
target_link_options(vantrel PRIVATE -static -Wl,--no-undefined)

# The compiler's runtime DLLs that the host side needs, beside the program.
set(VANTREL_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}")
    find_file(found_${dll} ${dll} PATHS /usr/${CMAKE_CXX_COMPILER_TARGET} /usr/i686-w64-mingw32
              PATH_SUFFIXES lib bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(found "${found_${dll}}")
  endif()
  if(NOT EXISTS "${found}")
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
target_include_directories(vantrel-standin-static-runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vantrel-standin-static-runtime PRIVATE VANTREL_BUILDING_HOST)
target_link_libraries(vantrel-standin-static-runtime PUBLIC Threads::Threads)
# The static runtime's own symbols stay inside the DLL.
target_link_options(vantrel-standin-static-runtime PRIVATE
  -static -Wl,--export-all-symbols
  -Wl,--exclude-libs,libstdc++.a:libsupc++.a:libgcc.a:libgcc_eh.a:libwinpthread.a:libmingwex.a:libmingw32.a:libmoldname.a)
add_executable(vantrel-host-static-runtime
  standin/program/main.cpp
  standin/program/statements.cpp
  standin/program/system_windows.cpp)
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

add_subdirectory(bench/windows)

if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()
