# The layers of src/, bottom first: a file may include headers of its own
# layer and of the layers below it, never of one above, nor anything from
# outside src/ in quotes. src/main.cpp sits above them all.
#
#   cmake -DSOURCE_DIR=<the source tree> -P tests/layers.cmake

cmake_minimum_required(VERSION 3.25)

set(layers platform settings reformat run check update batch filter front)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(wrong "")
set(checked 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${source}")
  list(FIND layers "${layer}" rank)
  if(rank LESS 0)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+/" included "${header}")
    string(REGEX REPLACE "/$" "" included "${included}")
    list(FIND layers "${included}" included_rank)
    if(included_rank LESS 0 OR included_rank GREATER rank)
      list(APPEND wrong "src/${source} (${layer}) includes \"${header}\"")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}/src")
endif()
if(wrong)
  list(JOIN wrong "\n  " wrong)
  list(JOIN layers " < " order)
  message(FATAL_ERROR "Includes that reach up or out (${order}):\n  ${wrong}")
endif()
message("${checked} files of src/ include only their own layer and those below it")
