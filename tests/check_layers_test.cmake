# The layering check refuses what it is there to refuse: a copy of src/ and
# tests/ with an upward include in a source, one in a test, a test fixture of
# a layer above, a library a test's layer may not use and a test outside the
# layers' folders must fail the check, naming each of them.
# Run as: cmake -DSRC=<src folder> -DTESTS=<tests folder> -DWORK=<scratch folder>
#         -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SRC}/ DESTINATION ${WORK}/src)
file(COPY ${TESTS}/ DESTINATION ${WORK}/tests)

file(APPEND ${WORK}/src/store/errors.cpp "#include \"app/app.hpp\"\n")
file(APPEND ${WORK}/tests/store/store_errors_test.cpp "#include \"app/app.hpp\"\n")
file(APPEND ${WORK}/tests/store/store_schema_test.cpp "#include \"app_fixture.hpp\"\n")
file(APPEND ${WORK}/tests/app/shell_test.cpp "#include <tui/buffer.hpp>\n")
file(WRITE ${WORK}/tests/stray_test.cpp "#include <gtest/gtest.h>\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -DTESTS=${WORK}/tests
                        -P ${SRC}/check_layers.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")

if(status EQUAL 0)
  message(FATAL_ERROR "the layering check passed a tree with faults:\n${out}${err}")
endif()
set(expected
  "src/store/errors.cpp (layer store) includes \"app/app.hpp\""
  "tests/store/store_errors_test.cpp (layer store) includes \"app/app.hpp\""
  "tests/store/store_schema_test.cpp (layer store) includes \"app_fixture.hpp\""
  "tests/app/shell_test.cpp (layer app) includes <tui/buffer.hpp>"
  "tests/stray_test.cpp belongs to no layer")
foreach(fault ${expected})
  string(FIND "${text}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layering check did not name: ${fault}\n${out}${err}")
  endif()
endforeach()
message(STATUS "layering check: every planted fault is named")
