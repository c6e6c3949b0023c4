# What the example test scripts share: the programs and the work directory
# they are given (-DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=...; a script
# sets example_programs to the variables of the programs it runs before it
# includes this one), a fresh, empty work directory, the file to store and
# its storing and reading back, and the report of the rows that failed. The
# storing and reading back run their program behind example_launcher, a
# command and its arguments (empty: none).
foreach(variable ${example_programs} WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Some 100 KiB: more than one read-ahead of the file stream, so that the
# data move in several reads, and still quick.
set(kOriginalLines 2000)

# Writes the file to store, WORK_DIR/original.txt.
function(example_write_original)
  set(text "")
  foreach(line RANGE 1 ${kOriginalLines})
    string(APPEND text "line ${line} of the file the examples store and read back\n")
  endforeach()
  file(WRITE ${WORK_DIR}/original.txt "${text}")
endfunction()

# Stores WORK_DIR/original.txt with store_file, in the store the environment
# names; sets out_var to the clip's id and errors_var to what store_file
# said on standard error. Stops the script when it fails.
function(example_store_original out_var errors_var)
  execute_process(COMMAND ${example_launcher} ${STORE_FILE} ${WORK_DIR}/original.txt
    RESULT_VARIABLE result OUTPUT_VARIABLE clip_id ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT clip_id MATCHES "^[0-9A-V]+e[0-9A-V]+$")
    message(FATAL_ERROR "store_file failed (${result}): ${clip_id}${errors}")
  endif()
  set(${out_var} ${clip_id} PARENT_SCOPE)
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

# Reads the stored file back into WORK_DIR/copy.txt with the reading program
# reader, given the id it was stored under, in the store the environment
# names. Stops the script unless the program succeeds with nothing on
# standard output, says on standard error that the embedded cluster keeps
# its store in store, and the copy equals WORK_DIR/original.txt.
function(example_read_back reader id store)
  execute_process(COMMAND ${example_launcher} ${reader} ${id} ${WORK_DIR}/copy.txt
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${reader} ${id} failed (${result}): ${output}${errors}")
  endif()
  if(NOT errors STREQUAL "${reader}: the embedded cluster keeps its store in ${store}\n")
    message(FATAL_ERROR "${reader} did not say where the store is: ${errors}")
  endif()
  example_check_copy()
endfunction()

# Stops the script unless WORK_DIR/copy.txt equals WORK_DIR/original.txt.
function(example_check_copy)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/original.txt ${WORK_DIR}/copy.txt
    RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "the file read back differs from the one stored")
  endif()
endfunction()

# Stops the script with every failed row, one per line, when there were any;
# otherwise removes the work directory.
function(example_finish rows)
  if(rows)
    string(REPLACE ";" "\n" report "${rows}")
    message(FATAL_ERROR "${report}")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
endfunction()
