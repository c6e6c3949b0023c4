# Stores a file with store_file on the embedded cluster, reads it back with
# read_clip in another process through the cluster's default store (below
# XDG_DATA_HOME, here a directory of the test's), and compares the two files;
# both programs say where the store is, which is where it is.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=... -P StoreAndRead.cmake
set(example_programs STORE_FILE READ_CLIP)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data)
unset(ENV{QDN_CLUSTER_STORE})
set(store ${WORK_DIR}/data/kqclient/qdn)

example_write_original()
example_store_original(clip_id errors)
if(NOT errors STREQUAL "${STORE_FILE}: the embedded cluster keeps its store in ${store}\n")
  message(FATAL_ERROR "store_file did not say where the store is: ${errors}")
endif()
if(NOT IS_DIRECTORY ${store})
  message(FATAL_ERROR "no store at ${store}")
endif()
foreach(directory ${WORK_DIR}/data ${WORK_DIR}/data/kqclient ${store})
  execute_process(COMMAND stat -c %a ${directory} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "700")
    message(FATAL_ERROR "${directory} has the mode ${mode}, not 700")
  endif()
endforeach()

example_read_back(${READ_CLIP} ${clip_id} ${store})

example_finish("")
