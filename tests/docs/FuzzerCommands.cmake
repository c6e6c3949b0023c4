# The fuzzer commands docs/fuzzing.md prints run as printed: a fuzzer
# refuses to start unless the first directory it is given, where it writes
# what it finds, exists, so each command's scratch directory is made by a
# `mkdir -p` the page prints before it. The corpus directories of the tree
# it reads must be there too.
#
#   cmake -DSOURCE_DIR=... -P FuzzerCommands.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(page docs/fuzzing.md)
file(STRINGS ${SOURCE_DIR}/${page} lines)
set(problems "")
set(made "")
set(commands 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^    mkdir -p (.+)$")
    string(REPLACE " " ";" directories "${CMAKE_MATCH_1}")
    list(APPEND made ${directories})
  elseif(line MATCHES "^    build-fuzz/bin/[A-Za-z0-9_]+_fuzz( .*)$")
    math(EXPR commands "${commands} + 1")
    # The first word that is no -option is the directory written into.
    string(REGEX REPLACE "^ +" "" arguments "${CMAKE_MATCH_1}")
    string(REPLACE " " ";" arguments "${arguments}")
    set(directories "")
    foreach(argument IN LISTS arguments)
      if(NOT argument MATCHES "^-")
        list(APPEND directories ${argument})
      endif()
    endforeach()
    list(POP_FRONT directories scratch)
    if(NOT scratch)
      list(APPEND problems "${page}: no corpus directory in: ${line}")
    elseif(NOT scratch IN_LIST made)
      list(APPEND problems "${page}: ${scratch} is not made (mkdir -p) before: ${line}")
    endif()
    foreach(directory IN LISTS directories)
      if(NOT IS_DIRECTORY ${SOURCE_DIR}/${directory})
        list(APPEND problems "${page}: ${directory} is not a directory of the tree: ${line}")
      endif()
    endforeach()
  endif()
endforeach()

if(commands EQUAL 0)
  list(APPEND problems "${page} prints no fuzzer command: the page's layout changed")
endif()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
