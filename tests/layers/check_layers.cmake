# Fails when a folder of src/ includes a folder at its own level or above it: dependencies between
# folders run only downward. Run as cmake -DSOURCE_DIR=<src> -P check_layers.cmake.
# The levels, lowest first; folders on one level never include each other.
set(levels
  "platform"
  "core;posix"
  "graphics;clocks;files"
  "console"
  "errors;terminal"
  "app"
  "launch")

set(index 0)
foreach(level ${levels})
  foreach(folder ${level})
    set(level_of_${folder} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.hpp)
set(faults "")
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(folder STREQUAL source)
    continue()  # main.cpp, above every folder
  endif()
  if(NOT DEFINED level_of_${folder})
    string(APPEND faults "  ${source}: the folder ${folder} has no level\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"[a-z_]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
    if(target STREQUAL folder)
      continue()
    endif()
    if(NOT DEFINED level_of_${target})
      string(APPEND faults "  ${source}: includes ${target}/, a folder with no level\n")
    elseif(NOT level_of_${target} LESS level_of_${folder})
      string(APPEND faults "  ${source}: ${folder}/ includes ${target}/, which is not below it\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the layers:\n${faults}")
endif()
