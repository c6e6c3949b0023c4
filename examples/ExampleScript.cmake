# What the example test scripts share: the programs and the work directory
# they are given (-DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=...), a fresh,
# empty work directory, and the report of the rows that failed.
foreach(variable STORE_FILE READ_CLIP WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Stops the script with every failed row, one per line, when there were any;
# otherwise removes the work directory.
function(example_finish rows)
  if(rows)
    string(REPLACE ";" "\n" report "${rows}")
    message(FATAL_ERROR "${report}")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
endfunction()
