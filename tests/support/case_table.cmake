# The shared case table's runner, and a test for each row of the table, in
# the suite of the system being built (tests/CMakeLists.txt on Linux,
# tests/windows/CMakeLists.txt under Wine):
#
#   vantrel_case_table_tests(PREFIX HOST SYSTEM_SOURCE TESTS_VARIABLE)
#
# builds vantrel_table_runner with SYSTEM_SOURCE, the file that runs a
# program on that system, and adds the test PREFIX followed by the case's
# name for each "case: " line of the table, which runs that case against the
# program HOST; TESTS_VARIABLE gets the tests' names. The names are read here
# and the cases by the runner; a change of the table configures the build
# again, so the tests follow its rows.
set(VANTREL_CASE_TABLE ${PROJECT_SOURCE_DIR}/tests/end_to_end/shared_cases.table)

function(vantrel_case_table_tests prefix host system_source tests_variable)
  set(support ${PROJECT_SOURCE_DIR}/tests/support)
  add_executable(vantrel_table_runner ${support}/table_runner.cpp ${support}/case_table.cpp ${system_source})
  target_include_directories(vantrel_table_runner PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTREL_CASE_TABLE})
  file(STRINGS ${VANTREL_CASE_TABLE} case_lines REGEX "^case: " ENCODING UTF-8)
  set(tests)
  foreach(line IN LISTS case_lines)
    string(REGEX REPLACE "^case: " "" name "${line}")
    add_test(NAME "${prefix}${name}" COMMAND vantrel_table_runner ${VANTREL_CASE_TABLE} ${host} "${name}")
    list(APPEND tests "${prefix}${name}")
  endforeach()
  set(${tests_variable} "${tests}" PARENT_SCOPE)
endfunction()
