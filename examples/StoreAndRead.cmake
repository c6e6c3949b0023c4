# Stores a file with store_file on the embedded cluster, reads it back with
# read_clip in another process through the cluster's store directory, and
# compares the two files; a file that cannot be read is refused.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=... -P StoreAndRead.cmake
foreach(variable STORE_FILE READ_CLIP WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/store)
set(ENV{QDN_CLUSTER_STORE} ${WORK_DIR}/store)

# Some 100 KiB: more than one read-ahead of the file stream, still quick.
set(kFileLines 2000)
set(text "")
foreach(line RANGE 1 ${kFileLines})
  string(APPEND text "line ${line} of the file that store_file stores\n")
endforeach()
file(WRITE ${WORK_DIR}/original.txt "${text}")

execute_process(COMMAND ${STORE_FILE} ${WORK_DIR}/original.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE clip_id ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT clip_id MATCHES "^[0-9A-V]+e[0-9A-V]+$")
  message(FATAL_ERROR "store_file failed (${result}): ${clip_id}${errors}")
endif()

execute_process(COMMAND ${READ_CLIP} ${clip_id} ${WORK_DIR}/copy.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "read_clip ${clip_id} failed (${result}): ${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/original.txt ${WORK_DIR}/copy.txt
  RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the file read back differs from the one stored")
endif()

# A file that cannot be read is not stored: the process's own memory reads as
# a file of no reported size whose first read fails.
execute_process(COMMAND ${STORE_FILE} /proc/self/mem
  RESULT_VARIABLE result OUTPUT_VARIABLE clip_id ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(result EQUAL 0 OR NOT clip_id STREQUAL "")
  message(FATAL_ERROR "store_file stored a file it could not read (${result}): ${clip_id}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
