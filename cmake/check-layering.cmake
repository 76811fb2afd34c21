# The layering, checked at every build (cmake -P, from the top-level
# CMakeLists.txt): each folder of the module includes the project's headers
# of the folders below it only; the link shim includes nothing of the
# project's; the stand-in host includes its own headers and the host
# interface, never the module's. Both forms of include are read: "..." and
# <...> whose first folder is one of the project's. ARCHITECTURE.md draws the
# layers.
#
#   cmake -DSOURCE_DIR=... -DSTAMP=... -P check-layering.cmake
cmake_minimum_required(VERSION 3.20)
# The module lives under src/ (its include root), the stand-in host under
# standin/; a folder's include of another names that folder first.
set(project_folders host_interface platform input command link standin tests fuzz bench)
set(allowed_host_interface host_interface)
set(allowed_platform platform host_interface)
set(allowed_input input platform host_interface)
set(allowed_command command input platform host_interface)
set(allowed_link "")
set(allowed_standin standin host_interface)

set(faults "")
foreach(layer host_interface platform input command link standin)
  if(layer STREQUAL standin)
    set(folder_dir ${SOURCE_DIR}/standin)
  else()
    set(folder_dir ${SOURCE_DIR}/src/${layer})
  endif()
  file(GLOB_RECURSE sources ${folder_dir}/*.h ${folder_dir}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
      string(REGEX REPLACE "/.*$" "" folder "${header}")
      string(REGEX MATCH "^[ \t]*#[ \t]*include[ \t]*\"" quoted "${line}")
      # A <...> include is the project's only when it names a project folder.
      if(NOT quoted AND (header STREQUAL folder OR NOT folder IN_LIST project_folders))
        continue()
      endif()
      if(header STREQUAL folder OR NOT folder IN_LIST allowed_${layer})
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        list(APPEND faults "${shown} includes \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "The layering is broken (see ARCHITECTURE.md):\n  ${listed}")
endif()
file(TOUCH ${STAMP})
