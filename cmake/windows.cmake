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

if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()
