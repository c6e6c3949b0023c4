# The programs on their default, the embedded cluster, ask no name server:
# each runs with a fixture preloaded that ends the process, naming the host,
# on any host-name lookup. A file is stored and read back, as a clip and as
# an XSet, with QDN_CLUSTER_NAME unset (the programs then name "qdn" through
# it) and set to a name of the user's, whose cluster, and store, the
# programs then use.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DXAM_STORE_FILE=... -DXAM_READ_XUID=...
#         -DFAIL_ON_LOOKUP=<LD_PRELOAD value> -DWORK_DIR=... -P NoNameLookups.cmake
set(example_programs STORE_FILE READ_CLIP XAM_STORE_FILE XAM_READ_XUID FAIL_ON_LOOKUP)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
set(ENV{QDN_CLUSTER_STORE} ${WORK_DIR}/store)
set(example_launcher ${CMAKE_COMMAND} -E env LD_PRELOAD=${FAIL_ON_LOOKUP})

example_write_original()
# The variable's value for each run: unset, and a name of the user's.
foreach(name "" "my-cluster")
  if(name STREQUAL "")
    unset(ENV{QDN_CLUSTER_NAME})
    set(store ${WORK_DIR}/store/qdn)
  else()
    set(ENV{QDN_CLUSTER_NAME} ${name})
    set(store ${WORK_DIR}/store/${name})
  endif()

  example_store_original(clip_id errors)
  if(NOT errors STREQUAL "${STORE_FILE}: the embedded cluster keeps its store in ${store}\n")
    message(FATAL_ERROR "store_file with QDN_CLUSTER_NAME '${name}' did not use ${store}: ${errors}")
  endif()
  example_read_back(${READ_CLIP} ${clip_id} ${store})

  execute_process(COMMAND ${example_launcher} ${XAM_STORE_FILE} ${WORK_DIR}/original.txt
    RESULT_VARIABLE result OUTPUT_VARIABLE xuid ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "${XAM_STORE_FILE}: the embedded cluster keeps its store in ${store}\n")
    message(FATAL_ERROR "xam_store_file with QDN_CLUSTER_NAME '${name}' failed (${result}): ${xuid}${errors}")
  endif()
  example_read_back(${XAM_READ_XUID} ${xuid} ${store})
endforeach()

example_finish("")
