# What the example test scripts share: the programs and the work directory
# they are given (-DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=...), and a
# fresh, empty work directory.
foreach(variable STORE_FILE READ_CLIP WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
