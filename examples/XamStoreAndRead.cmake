# Stores a file with xam_store_file on the embedded cluster, whose store is
# a directory of the test's, reads its XUID's XStream back with
# xam_read_xuid in another process, and compares the two files; the XUID
# comes as base64 text on standard output alone, and both programs say where
# the store is.
#
#   cmake -DXAM_STORE_FILE=... -DXAM_READ_XUID=... -DWORK_DIR=... -P XamStoreAndRead.cmake
set(example_programs XAM_STORE_FILE XAM_READ_XUID)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
set(store ${WORK_DIR}/store)
set(ENV{QDN_CLUSTER_STORE} ${store})
set(says_where "the embedded cluster keeps its store in ${store}/qdn\n")

example_write_original()
execute_process(COMMAND ${XAM_STORE_FILE} ${WORK_DIR}/original.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE xuid ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT xuid MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "xam_store_file failed (${result}): ${xuid}${errors}")
endif()
if(NOT errors STREQUAL "${XAM_STORE_FILE}: ${says_where}")
  message(FATAL_ERROR "xam_store_file did not say where the store is: ${errors}")
endif()

execute_process(COMMAND ${XAM_READ_XUID} ${xuid} ${WORK_DIR}/copy.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "xam_read_xuid ${xuid} failed (${result}): ${output}${errors}")
endif()
if(NOT errors STREQUAL "${XAM_READ_XUID}: ${says_where}")
  message(FATAL_ERROR "xam_read_xuid did not say where the store is: ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/original.txt ${WORK_DIR}/copy.txt
  RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the file read back differs from the one stored")
endif()

example_finish("")
