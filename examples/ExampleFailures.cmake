# What the examples say when they fail: one row per failure, each with the
# program's exit status and a pattern its standard error must match;
# standard output stays empty. Every failing row is reported, then the test
# fails.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DXAM_STORE_FILE=... -DXAM_READ_XUID=... -DCONTENT_ADDRESS=...
#         -DWORK_DIR=... -P ExampleFailures.cmake
set(example_programs STORE_FILE READ_CLIP XAM_STORE_FILE XAM_READ_XUID CONTENT_ADDRESS)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
file(WRITE ${WORK_DIR}/a-file "not a directory")
file(WRITE ${WORK_DIR}/input.txt "some bytes")
# A port of the loopback address with nothing behind it.
set(kClosedPort 127.0.0.1:1)
string(REPLACE "." "\\." closed_pattern "${kClosedPort}")
string(REPLACE "." "\\." work_pattern "${WORK_DIR}")
set(kInMemory --unset=HOME --unset=XDG_DATA_HOME QDN_CLUSTER_STORE=:memory:)
# A clip id that is well formed and names no clip.
set(kAbsentClip 0000000000000e0000000000000)
# What a failure says: one line.
set(kOneLine "^[^\n]*")
set(kLineEnd "\n$")

set(failed_rows "")
# check(<row> <exit status> <pattern> [ABSENT <text>] ENV <env settings...> COMMAND <program and arguments...>)
# ABSENT: a text that must appear nowhere in what the program printed.
function(check row status pattern)
  cmake_parse_arguments(C "" "ABSENT" "ENV;COMMAND" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${C_ENV} ${C_COMMAND}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(leaked FALSE)
  if(DEFINED C_ABSENT)
    string(FIND "${errors}" "${C_ABSENT}" position)
    if(NOT position EQUAL -1)
      set(leaked TRUE)
    endif()
  endif()
  if(NOT result EQUAL status OR NOT errors MATCHES "${pattern}" OR NOT output STREQUAL "" OR leaked)
    list(APPEND failed_rows "${row}: exit ${result} (not ${status}), standard output '${output}', standard error:\n${errors}(not matching '${pattern}')\n")
    set(failed_rows "${failed_rows}" PARENT_SCOPE)
  endif()
endfunction()

# Input that cannot be read, each with the system's reason; input that is
# not a regular file (a pipe, a FIFO) is refused before the cluster is
# reached.
file(WRITE ${WORK_DIR}/unreadable.txt "some bytes")
file(CHMOD ${WORK_DIR}/unreadable.txt PERMISSIONS OWNER_WRITE)
execute_process(COMMAND mkfifo ${WORK_DIR}/fifo)
# Root reads any file: the row then runs as another user, where it can.
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_other_user "")
if(user STREQUAL "0")
  find_program(setpriv setpriv)
  set(as_other_user ${setpriv} --reuid=65534 --regid=65534 --clear-groups)
endif()
check("a missing file" 1 "store_file: cannot open ${work_pattern}/missing\\.txt: No such file or directory"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR}/missing.txt)
check("a directory" 1 "store_file: cannot read ${work_pattern}: Is a directory"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR})
if(NOT user STREQUAL "0" OR setpriv)
  check("an unreadable file" 1 "store_file: cannot open ${work_pattern}/unreadable\\.txt: Permission denied"
    ENV ${kInMemory} COMMAND ${as_other_user} ${STORE_FILE} ${WORK_DIR}/unreadable.txt)
  check("content_address: an unreadable file" 1
    "${kOneLine}content_address: cannot open ${work_pattern}/unreadable\\.txt: Permission denied${kLineEnd}"
    ENV ${kInMemory} COMMAND ${as_other_user} ${CONTENT_ADDRESS} ${WORK_DIR}/unreadable.txt)
endif()
check("a pipe" 1 "store_file: cannot store /dev/stdin: not a regular file"
  ENV ${kInMemory} COMMAND sh -c "echo some bytes | \"$1\" /dev/stdin" sh ${STORE_FILE})
check("a FIFO" 1 "store_file: cannot store ${work_pattern}/fifo: not a regular file"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR}/fifo)
check("content_address: a missing file" 1
  "${kOneLine}content_address: cannot open ${work_pattern}/missing\\.txt: No such file or directory${kLineEnd}"
  ENV ${kInMemory} COMMAND ${CONTENT_ADDRESS} ${WORK_DIR}/missing.txt)
check("content_address: a directory" 1 "${kOneLine}content_address: cannot read ${work_pattern}: Is a directory${kLineEnd}"
  ENV ${kInMemory} COMMAND ${CONTENT_ADDRESS} ${WORK_DIR})
# A read that fails part way: the system's reason, in one line.
check("content_address: /proc/self/mem" 1 "${kOneLine}content_address: cannot read /proc/self/mem: [^\n]+${kLineEnd}"
  ENV ${kInMemory} COMMAND ${CONTENT_ADDRESS} /proc/self/mem)

# A result that cannot be printed: the clip id or XUID is the only handle to
# what was stored, so the program fails.
foreach(program STORE_FILE XAM_STORE_FILE CONTENT_ADDRESS)
  check("${program}: standard output on a full device" 1 "cannot write standard output: No space left on device"
    ENV ${kInMemory} COMMAND sh -c "exec \"$@\" > /dev/full" sh ${${program}} ${WORK_DIR}/input.txt)
endforeach()
# Exists, has no reported size, and its first read fails.
check("/proc/self/mem" 1 "error -10209 KQ_STREAM_ERR"
  ENV ${kInMemory} COMMAND ${STORE_FILE} /proc/self/mem)

# A store directory that cannot be made or used: its path and the system's reason.
check("a store under a regular file" 1
  "error -10020 KQ_NO_POOL_ERR: cannot start the embedded cluster qdn: cannot make the store directory ${work_pattern}/a-file/store: Not a directory"
  ENV QDN_CLUSTER_STORE=${WORK_DIR}/a-file/store COMMAND ${STORE_FILE} ${WORK_DIR}/input.txt)
check("a store that is a regular file" 1
  "cannot start the embedded cluster qdn: cannot use the store directory ${work_pattern}/a-file: Not a directory"
  ENV QDN_CLUSTER_STORE=${WORK_DIR}/a-file COMMAND ${READ_CLIP} ${kAbsentClip} ${WORK_DIR}/copy.txt)
check("no home" 1
  "cannot start the embedded cluster qdn: no directory for the store: neither XDG_DATA_HOME nor HOME is an absolute path"
  ENV --unset=HOME --unset=XDG_DATA_HOME --unset=QDN_CLUSTER_STORE COMMAND ${STORE_FILE} ${WORK_DIR}/input.txt)

# Clusters that cannot be reached: the cause follows, with host and port only.
check("a refused connection" 1 "error -10020 KQ_NO_POOL_ERR: no primary cluster found \\(${closed_pattern}: Connection refused\\)"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR}/input.txt ${kClosedPort})
check("a refused connection with credentials" 1 "no primary cluster found \\(${closed_pattern}: Connection refused\\)"
  ABSENT s3cret ENV ${kInMemory} COMMAND ${READ_CLIP} ${kAbsentClip} ${WORK_DIR}/copy.txt "${kClosedPort}?name=someone,secret=s3cret")
check("an unknown host" 1 "error -10020 KQ_NO_POOL_ERR: no primary cluster found \\(nosuchhost\\.invalid: host name not found\\)"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR}/input.txt nosuchhost.invalid)
# A message of the address parser ends in a line break of its own: the
# report stays one line.
check("a malformed address" 1
  "${kOneLine}error -10006 KQ_PARAM_ERR: streamport error in address 127\\.0\\.0\\.1:abc \\([^\n]*\\)${kLineEnd}"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR}/input.txt 127.0.0.1:abc)
check("a port out of range" 1
  "${kOneLine}error -10006 KQ_PARAM_ERR: invalid port in address 127\\.0\\.0\\.1:99999 \\([^\n]*\\)${kLineEnd}"
  ENV ${kInMemory} COMMAND ${STORE_FILE} ${WORK_DIR}/input.txt 127.0.0.1:99999)
check("XAM: a port out of range" 1
  "${kOneLine}error 1003 kvlorvala/XAM_INVALID_PARAM: connecting: invalid port in address 127\\.0\\.0\\.1:99999${kLineEnd}"
  ENV ${kInMemory} COMMAND ${XAM_STORE_FILE} ${WORK_DIR}/input.txt 127.0.0.1:99999)

# The XAM examples: input that cannot be read fails before the cluster is
# reached, a text that is not an XUID before the VIM is asked, and the VIM's
# failures come with their status and token, a refused connect with the
# core's cause.
check("XAM: a missing file" 1 "cannot open ${work_pattern}/missing\\.txt: No such file or directory"
  ENV ${kInMemory} COMMAND ${XAM_STORE_FILE} ${WORK_DIR}/missing.txt)
check("XAM: a directory" 1 "cannot read ${work_pattern}: Is a directory"
  ENV ${kInMemory} COMMAND ${XAM_STORE_FILE} ${WORK_DIR})
check("XAM: a refused connection" 1
  "error 1025 kvlorvala/XAM_CONNECT_FAILED: connecting: no primary cluster found \\(${closed_pattern}: Connection refused\\)"
  ENV ${kInMemory} COMMAND ${XAM_STORE_FILE} ${WORK_DIR}/input.txt ${kClosedPort})
check("XAM: a text that is no XUID, before the cluster" 1 "error 1029 kvlorvala/XAM_BAD_XUID_FORMAT: reading the XUID hello"
  ENV ${kInMemory} COMMAND ${XAM_READ_XUID} hello ${WORK_DIR}/copy.txt ${kClosedPort})
check("XAM: not an XUID" 1 "error 1029 kvlorvala/XAM_BAD_XUID_FORMAT: reading the XUID bm90IGFuIFhVSUQ="
  ENV ${kInMemory} COMMAND ${XAM_READ_XUID} bm90IGFuIFhVSUQ= ${WORK_DIR}/copy.txt)
# An XUID that is valid but names no XSet of this cluster: one stored in
# another process's store in memory.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${kInMemory} ${XAM_STORE_FILE} ${WORK_DIR}/input.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE elsewhere ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xam_store_file failed (${result}): ${errors}")
endif()
string(REPLACE "+" "\\+" elsewhere_pattern "${elsewhere}")
check("XAM: an XUID the cluster does not hold" 1 "error 1030 kvlorvala/XAM_XSET_INACCESSIBLE: opening ${elsewhere_pattern}"
  ENV ${kInMemory} COMMAND ${XAM_READ_XUID} ${elsewhere} ${WORK_DIR}/copy.txt)

# A target the reader may not create (root may: the row runs as another
# user then): named as given, never the new file that would have been made
# beside it.
if(NOT user STREQUAL "0" OR setpriv)
  file(MAKE_DIRECTORY ${WORK_DIR}/ro)
  file(CHMOD ${WORK_DIR}/ro PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  foreach(reader_row "READ_CLIP|${kAbsentClip}" "XAM_READ_XUID|${elsewhere}")
    string(REPLACE "|" ";" reader_row "${reader_row}")
    list(GET reader_row 0 reader)
    list(GET reader_row 1 id)
    check("${reader}: a target in a directory the reader may not write" 1
      "${kOneLine}: cannot create ro/x: Permission denied${kLineEnd}" ABSENT ".part-"
      ENV ${kInMemory} COMMAND sh -c "cd \"$1\" && shift && exec \"$@\"" sh ${WORK_DIR}
        ${as_other_user} ${${reader}} ${id} ro/x)
  endforeach()
endif()

# A target that is a directory: refused before the cluster is reached.
check("a directory as the target" 1 "read_clip: cannot write ${work_pattern}: Is a directory"
  ENV ${kInMemory} COMMAND ${READ_CLIP} ${kAbsentClip} ${WORK_DIR} ${kClosedPort})
check("XAM: a directory as the target" 1 "xam_read_xuid: cannot write ${work_pattern}: Is a directory"
  ENV ${kInMemory} COMMAND ${XAM_READ_XUID} ${elsewhere} ${WORK_DIR} ${kClosedPort})

example_finish("${failed_rows}")
