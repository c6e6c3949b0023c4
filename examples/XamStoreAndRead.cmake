# Stores a file with xam_store_file on the embedded cluster, whose store is
# a directory of the test's, reads its XUID's XStream back with
# xam_read_xuid in another process, and compares the two files; the XUID
# comes as base64 text on standard output alone, and both programs say where
# the store is. Then read back with standard error closed, into a file that
# holds the stored bytes alone; the same from a pipe, read back to standard
# output ("-"), into a FIFO, which stays a FIFO, through a symbolic link,
# which stays a link to the file it names, and over a private file, which
# stays private.
#
#   cmake -DXAM_STORE_FILE=... -DXAM_READ_XUID=... -DWORK_DIR=... -P XamStoreAndRead.cmake
set(example_programs XAM_STORE_FILE XAM_READ_XUID)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
set(ENV{QDN_CLUSTER_STORE} ${WORK_DIR}/store)
set(store ${WORK_DIR}/store/qdn)

example_write_original()
execute_process(COMMAND ${XAM_STORE_FILE} ${WORK_DIR}/original.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE xuid ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT xuid MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "xam_store_file failed (${result}): ${xuid}${errors}")
endif()
if(NOT errors STREQUAL "${XAM_STORE_FILE}: the embedded cluster keeps its store in ${store}\n")
  message(FATAL_ERROR "xam_store_file did not say where the store is: ${errors}")
endif()

example_read_back(${XAM_READ_XUID} ${xuid} ${store})

# The new file the bytes wait in is the first file that stays open: had it
# taken the closed descriptor, where the store is would be written into it.
file(REMOVE ${WORK_DIR}/copy.txt)
execute_process(COMMAND sh -c [[exec "$@" 2>&-]] sh ${XAM_READ_XUID} ${xuid} ${WORK_DIR}/copy.txt
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xam_read_xuid ${xuid} with standard error closed failed (${result})")
endif()
example_check_copy()

execute_process(COMMAND sh -c [[cat "$2" | "$1" /dev/stdin]] sh ${XAM_STORE_FILE} ${WORK_DIR}/original.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE piped_xuid ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT piped_xuid MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "xam_store_file from a pipe failed (${result}): ${piped_xuid}${errors}")
endif()
file(REMOVE ${WORK_DIR}/copy.txt)
execute_process(COMMAND ${XAM_READ_XUID} ${piped_xuid} -
  RESULT_VARIABLE result OUTPUT_FILE ${WORK_DIR}/copy.txt ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xam_read_xuid ${piped_xuid} - failed (${result}): ${errors}")
endif()
example_check_copy()

file(REMOVE ${WORK_DIR}/copy.txt ${WORK_DIR}/fifo)
execute_process(COMMAND sh -c [[mkfifo "$3" && { cat "$3" > "$4" & "$1" "$2" "$3"; status=$?; wait; exit $status; }]]
  sh ${XAM_READ_XUID} ${xuid} ${WORK_DIR}/fifo ${WORK_DIR}/copy.txt
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR IS_SYMLINK ${WORK_DIR}/fifo)
  message(FATAL_ERROR "xam_read_xuid ${xuid} into a FIFO failed (${result}): ${errors}")
endif()
execute_process(COMMAND stat -c %F ${WORK_DIR}/fifo OUTPUT_VARIABLE kind OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT kind STREQUAL "fifo")
  message(FATAL_ERROR "xam_read_xuid replaced its FIFO target by a ${kind}")
endif()
example_check_copy()

file(REMOVE ${WORK_DIR}/copy.txt ${WORK_DIR}/link)
file(WRITE ${WORK_DIR}/copy.txt "the file that was there before\n")
file(CREATE_LINK copy.txt ${WORK_DIR}/link SYMBOLIC)
execute_process(COMMAND ${XAM_READ_XUID} ${xuid} ${WORK_DIR}/link RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT IS_SYMLINK ${WORK_DIR}/link)
  message(FATAL_ERROR "xam_read_xuid ${xuid} through a link failed (${result}) or replaced the link: ${errors}")
endif()
example_check_copy()

file(CHMOD ${WORK_DIR}/copy.txt PERMISSIONS OWNER_READ OWNER_WRITE)
execute_process(COMMAND ${XAM_READ_XUID} ${xuid} ${WORK_DIR}/copy.txt RESULT_VARIABLE result ERROR_VARIABLE errors)
execute_process(COMMAND stat -c %a ${WORK_DIR}/copy.txt OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT mode STREQUAL "600")
  message(FATAL_ERROR "xam_read_xuid ${xuid} over a file of mode 600 failed (${result}) or left mode ${mode}: ${errors}")
endif()
example_check_copy()

example_finish("")
