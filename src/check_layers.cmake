# The layering check. Every file of src/ belongs to one layer (a .cpp by
# its layer's source list, a header by the layer's header entries), and every
# include names only what its layer may use (layers.cmake): a quoted include
# of a file of src/, wherever the compiler would find it, and an include of
# one of the project's libraries by its prefix. The build refuses most
# upward includes by itself, since each layer's include root holds only the
# headers it may see; this also covers the folder of the including file,
# which the compiler searches first.
#
# The tests follow the same rule: tests/<layer>/ holds a layer's tests and
# fixtures, which may include what the layer may, and the fixtures of their
# own folder and of the layers below.
# Run as: cmake -DSRC=<src folder> -DTESTS=<tests folder> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
file(REAL_PATH ${SRC} SRC)
file(REAL_PATH ${TESTS} TESTS)
include(${SRC}/layers.cmake)

# The real paths of the headers under the given entries.
function(header_files out)
  set(files "")
  foreach(entry ${ARGN})
    if(IS_DIRECTORY ${SRC}/${entry})
      file(GLOB_RECURSE found ${SRC}/${entry}/*.hpp)
      list(APPEND files ${found})
    elseif(EXISTS ${SRC}/${entry})
      list(APPEND files ${SRC}/${entry})
    endif()
  endforeach()
  set(real "")
  foreach(f ${files})
    file(REAL_PATH ${f} r)
    list(APPEND real ${r})
  endforeach()
  set(${out} ${real} PARENT_SCOPE)
endfunction()

# The real paths of the given sources of src/.
function(source_files out)
  set(real "")
  foreach(f ${ARGN})
    file(REAL_PATH ${SRC}/${f} r)
    list(APPEND real ${r})
  endforeach()
  set(${out} ${real} PARENT_SCOPE)
endfunction()

# The path of `file` as shown in a fault: relative to the source tree.
function(shown_path file out)
  get_filename_component(root ${SRC} DIRECTORY)
  file(RELATIVE_PATH shown ${root} ${file})
  set(${out} ${shown} PARENT_SCOPE)
endfunction()

# Appends to `faults` each quoted include in `file` of a file of src/ (or of
# one of the folders after `visible`) that is not among `visible`.
function(check_src_includes file layer visible)
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    set(target "")
    foreach(search ${dir} ${ARGN} ${SRC})
      if(EXISTS ${search}/${name})
        file(REAL_PATH ${search}/${name} target)
        break()
      endif()
    endforeach()
    if(target AND NOT target IN_LIST visible)
      shown_path(${file} shown)
      list(APPEND faults "${shown} (layer ${layer}) includes \"${name}\", which it may not use")
    endif()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

# Appends to `faults` each include in `file` of a project library header
# that the layer's _LIBS entries (a prefix or a whole header) do not allow.
function(check_library_includes file layer)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
    string(REGEX REPLACE "/.*" "" prefix "${name}")
    if(NOT name MATCHES "/" OR NOT prefix IN_LIST TABRIN_LIBRARY_PREFIXES)
      continue()
    endif()
    if(NOT prefix IN_LIST TABRIN_LAYER_${layer}_LIBS AND NOT name IN_LIST TABRIN_LAYER_${layer}_LIBS)
      shown_path(${file} shown)
      list(APPEND faults "${shown} (layer ${layer}) includes <${name}>, which it may not use")
    endif()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

set(faults "")
set(assigned "")
foreach(layer ${TABRIN_LAYERS})
  source_files(sources ${TABRIN_LAYER_${layer}_SOURCES})
  header_files(headers ${TABRIN_LAYER_${layer}_HEADERS})
  set(own ${sources} ${headers})
  list(APPEND assigned ${own})
  set(visible ${own})
  foreach(below ${TABRIN_LAYER_${layer}_BELOW})
    header_files(lower ${TABRIN_LAYER_${below}_HEADERS})
    list(APPEND visible ${lower})
  endforeach()
  foreach(file ${own})
    if(NOT EXISTS ${file})
      shown_path(${file} shown)
      list(APPEND faults "${shown} is listed in layer ${layer} but does not exist")
      continue()
    endif()
    check_src_includes(${file} ${layer} "${visible}")
    check_library_includes(${file} ${layer})
  endforeach()
endforeach()

# The tests of each layer: the headers its sources may see, and the test
# files of its own folder and of the layers below.
set(test_folders "")
foreach(layer ${TABRIN_LAYERS})
  list(APPEND test_folders ${TESTS}/${layer})
endforeach()
foreach(layer ${TABRIN_LAYERS})
  set(visible "")
  foreach(owner ${layer} ${TABRIN_LAYER_${layer}_BELOW})
    header_files(headers ${TABRIN_LAYER_${owner}_HEADERS})
    list(APPEND visible ${headers})
    file(GLOB tests ${TESTS}/${owner}/*.cpp ${TESTS}/${owner}/*.hpp)
    foreach(f ${tests})
      file(REAL_PATH ${f} r)
      list(APPEND visible ${r})
    endforeach()
  endforeach()
  file(GLOB own ${TESTS}/${layer}/*.cpp ${TESTS}/${layer}/*.hpp)
  foreach(file ${own})
    check_src_includes(${file} ${layer} "${visible}" ${test_folders})
    check_library_includes(${file} ${layer})
  endforeach()
endforeach()

file(GLOB_RECURSE every ${SRC}/*.cpp ${SRC}/*.hpp)
foreach(file ${every})
  file(REAL_PATH ${file} real)
  if(NOT real IN_LIST assigned)
    shown_path(${file} shown)
    list(APPEND faults "${shown} belongs to no layer: add it to its layer's list in src/layers.cmake")
  endif()
endforeach()

# A test outside the layers' folders would not be built.
file(GLOB_RECURSE every ${TESTS}/*.cpp ${TESTS}/*.hpp)
foreach(file ${every})
  get_filename_component(dir ${file} DIRECTORY)
  if(NOT dir IN_LIST test_folders)
    shown_path(${file} shown)
    list(APPEND faults "${shown} belongs to no layer: move it into tests/<layer>/")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layering faults:\n  ${text}")
endif()
message(STATUS "layering: every include runs downwards, in src/ and in tests/")
