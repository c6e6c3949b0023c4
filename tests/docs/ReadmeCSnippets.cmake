# Builds every C snippet of README.md (a block fenced with ```c) from the
# page's own text, as a whole program, with the C compiler and warnings as
# errors against the tree's headers and libraries, and runs it: it must end
# with status 0 and print the one line the page says it prints (EXPECTED).
# It runs with the libraries of PRELOAD preloaded (LD_PRELOAD), the fixture
# that ends a process which asks for a host-name lookup: a snippet names
# the embedded cluster so that no name server is asked.
#
#   cmake -DREADME=... -DCC=... -DINCLUDES=a|b|... -DLIB_DIR=... -DWORK_DIR=... -DEXPECTED=<line> -DPRELOAD=...
#         -P ReadmeCSnippets.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable README CC INCLUDES LIB_DIR WORK_DIR EXPECTED PRELOAD)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(kOpening "```c\n")
set(kClosing "\n```")

file(READ ${README} text)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
set(include_flags "")
foreach(dir IN LISTS include_dirs)
  list(APPEND include_flags -I${dir})
endforeach()

set(count 0)
string(FIND "${text}" "${kOpening}" start)
while(start GREATER_EQUAL 0)
  math(EXPR start "${start} + 5")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "${kClosing}" end)
  if(end LESS 0)
    message(FATAL_ERROR "a C snippet of ${README} is not closed")
  endif()
  string(SUBSTRING "${text}" 0 ${end} snippet)
  math(EXPR count "${count} + 1")
  set(source ${WORK_DIR}/snippet${count}.c)
  file(WRITE ${source} "${snippet}\n")
  execute_process(
    COMMAND ${CC} -Wall -Wextra -Werror ${include_flags} ${source} -o ${WORK_DIR}/snippet${count}
            -L${LIB_DIR} -lxamkit -lxam -Wl,-rpath,${LIB_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "C snippet ${count} of ${README} does not compile:\n${output}\n--- the snippet:\n${snippet}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ${WORK_DIR}/snippet${count}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "${EXPECTED}\n")
    message(FATAL_ERROR "C snippet ${count} of ${README} exited ${result}, printing\n${output}${errors}")
  endif()
  string(SUBSTRING "${text}" ${end} -1 text)
  string(FIND "${text}" "${kOpening}" start)
endwhile()
if(count EQUAL 0)
  message(FATAL_ERROR "${README} holds no C snippet")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
