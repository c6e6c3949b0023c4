# How every example program, and kq_testcluster, reads its arguments, row by
# row: options first (--help or -h: the usage on standard output, status 0;
# any other option refused on standard error, first naming it, then the
# usage, status 2; "--" ends the options), then the operands, a wrong number
# of them refused as an unknown option is; "-" where the usage says so, and
# refused when its stream is closed, as is a closed standard output where a
# program prints its result. A refused operand is refused before the
# embedded cluster's store is made. kq_testcluster takes no operand, and
# refuses an option's value that is missing or out of its bounds the same
# way, naming the option and the value. Each row gives the status and the
# first line of each stream.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DXAM_STORE_FILE=... -DXAM_READ_XUID=... -DCONTENT_ADDRESS=...
#         -DKQ_TESTCLUSTER=... -DWORK_DIR=... -P UsageRows.cmake
cmake_policy(VERSION 3.25)
set(example_programs STORE_FILE READ_CLIP XAM_STORE_FILE XAM_READ_XUID CONTENT_ADDRESS KQ_TESTCLUSTER)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)

# A file named like an option, and the content address of its bytes.
file(WRITE ${WORK_DIR}/-x "abc")
set(kAddressOfX "B0JUI7IC500CGx74VV151UJV5MM")
# The store the rows' embedded cluster would make: a row refused for its
# arguments leaves none.
set(store ${WORK_DIR}/store)
set(ENV{QDN_CLUSTER_STORE} ${store})
# A clip id and an XUID that are well formed.
set(kClipId 0000000000000e0000000000000)
set(kXuid AAAJawBIpSc3VktIRDU3RDNJVlRBZUZDVEdPSzVQUzRNU0g4MEgxSjYxNDU5STEwTk4wMDAwMDAwMDAwMDAxMDAwMDAwMDAw)

set(kUsage "^usage: ")
set(kClipIdLine "^[0-9A-V]+e[0-9A-V]+$")
set(kXuidLine "^[A-Za-z0-9+/]+=*$")
set(kStoreLine "the embedded cluster keeps its store in ")

# Rows: program, arguments (comma-separated; "-x" is the file of that name
# in the work directory, the rows run there), the standard streams (none:
# as the test runs it; file: standard input from the file -x; pipe: its
# bytes through a pipe; directory: from the work directory; no-input,
# no-output: standard input, or output, closed), exit status, and patterns
# of the first line of standard output and of standard error (empty:
# nothing on that stream).
set(rows)
foreach(program STORE_FILE READ_CLIP XAM_STORE_FILE XAM_READ_XUID CONTENT_ADDRESS KQ_TESTCLUSTER)
  get_filename_component(name ${${program}} NAME)
  list(APPEND rows
    "${program}|--help|none|0|${kUsage}|"
    "${program}|-h|none|0|${kUsage}|"
    "${program}|--bogus|none|2||^[^ ]*${name}: unknown option --bogus$"
    "${program}|-x|none|2||^[^ ]*${name}: unknown option -x$")
endforeach()
foreach(program STORE_FILE READ_CLIP XAM_STORE_FILE XAM_READ_XUID CONTENT_ADDRESS)
  get_filename_component(name ${${program}} NAME)
  list(APPEND rows
    "${program}|--help,extra|none|0|${kUsage}|"
    "${program}||none|2||^[^ ]*${name}: missing operand$"
    "${program}|--|none|2||^[^ ]*${name}: missing operand$")
endforeach()
list(APPEND rows
  "STORE_FILE|a,b,c|none|2||: too many operands$"
  "READ_CLIP|a|none|2||: missing operand$"
  "READ_CLIP|a,b,c,d|none|2||: too many operands$"
  "XAM_STORE_FILE|a,b,c|none|2||: too many operands$"
  "XAM_READ_XUID|a|none|2||: missing operand$"
  "XAM_READ_XUID|a,b,c,d|none|2||: too many operands$"
  "KQ_TESTCLUSTER|--nodes|none|2||^kq_testcluster: missing value of --nodes$"
  "KQ_TESTCLUSTER|--nodes,0|none|2||^kq_testcluster: --nodes takes a number from 1 to 254, not '0'$"
  "KQ_TESTCLUSTER|--port,99999|none|2||^kq_testcluster: --port takes a number from 0 to 65535, not '99999'$"
  "KQ_TESTCLUSTER|--clusters,two|none|2||^kq_testcluster: --clusters takes a number from 1 to 256, not 'two'$"
  "KQ_TESTCLUSTER|extra|none|2||^kq_testcluster: too many operands$"
  "KQ_TESTCLUSTER|--verbose,--,-x|none|2||^kq_testcluster: too many operands$"
  # "--" ends the options: a file named like one is stored, read, refused
  # as an id, each as the operand it is.
  "STORE_FILE|--,-x|none|0|${kClipIdLine}|${kStoreLine}"
  "XAM_STORE_FILE|--,-x|none|0|${kXuidLine}|${kStoreLine}"
  "CONTENT_ADDRESS|--,-x|none|0|^${kAddressOfX}  -x$|"
  "READ_CLIP|--,-x,copy|none|1||read_clip: not a clip id: -x$"
  "XAM_READ_XUID|--,-x,copy|none|1||xam_read_xuid: error 1029 kvlorvala/XAM_BAD_XUID_FORMAT: reading the XUID -x$"
  # "-": standard input, a file or a pipe where the program reads either.
  "CONTENT_ADDRESS|-|file|0|^${kAddressOfX}  -$|"
  "CONTENT_ADDRESS|-|pipe|0|^${kAddressOfX}  -$|"
  "CONTENT_ADDRESS|/dev/stdin|pipe|0|^${kAddressOfX}  /dev/stdin$|"
  "CONTENT_ADDRESS|--,-x,-|pipe|0|^${kAddressOfX}  -x$|"
  "STORE_FILE|-|file|0|${kClipIdLine}|${kStoreLine}"
  "STORE_FILE|-|pipe|1||store_file: cannot store standard input: not a regular file"
  "XAM_STORE_FILE|-|pipe|0|${kXuidLine}|${kStoreLine}"
  # Operands refused before anything is opened, the store first of all.
  "READ_CLIP|hello,copy|none|1||read_clip: not a clip id: hello$"
  "XAM_READ_XUID|hello,copy|none|1||xam_read_xuid: error 1029 kvlorvala/XAM_BAD_XUID_FORMAT: reading the XUID hello$"
  "STORE_FILE|missing|none|1||store_file: cannot open missing: No such file or directory$"
  "XAM_STORE_FILE|missing|none|1||xam_store_file: cannot open missing: No such file or directory$"
  "READ_CLIP|${kClipId},.|none|1||read_clip: cannot write \\.: Is a directory$"
  "STORE_FILE|.|none|1||store_file: cannot read \\.: Is a directory$"
  "XAM_STORE_FILE|.|none|1||xam_store_file: cannot read \\.: Is a directory$"
  "CONTENT_ADDRESS|.|none|1||content_address: cannot read \\.: Is a directory$"
  "STORE_FILE|-|directory|1||store_file: cannot read standard input: Is a directory$"
  "XAM_STORE_FILE|-|directory|1||xam_store_file: cannot read standard input: Is a directory$"
  "XAM_READ_XUID|AAAA,copy|none|1||xam_read_xuid: error 1029 "
  # A closed stream that the work would use: refused before anything is
  # opened, nothing printed. One it does not use is no reason to stop.
  "STORE_FILE|-|no-input|1||store_file: cannot read standard input: Bad file descriptor$"
  "XAM_STORE_FILE|-|no-input|1||xam_store_file: cannot read standard input: Bad file descriptor$"
  "CONTENT_ADDRESS|--,-x,-|no-input|1||content_address: cannot read standard input: Bad file descriptor$"
  "READ_CLIP|${kClipId},-|no-output|1||read_clip: cannot write standard output: Bad file descriptor$"
  "XAM_READ_XUID|${kXuid},-|no-output|1||xam_read_xuid: cannot write standard output: Bad file descriptor$"
  "STORE_FILE|--,-x|no-output|1||store_file: cannot write standard output: Bad file descriptor$"
  "XAM_STORE_FILE|--,-x|no-output|1||xam_store_file: cannot write standard output: Bad file descriptor$"
  "CONTENT_ADDRESS|--,-x|no-output|1||content_address: cannot write standard output: Bad file descriptor$"
  "STORE_FILE|--help|no-output|1||store_file: cannot write standard output: Bad file descriptor$"
  "STORE_FILE|--,-x|no-input|0|${kClipIdLine}|${kStoreLine}"
  "XAM_STORE_FILE|--,-x|no-input|0|${kXuidLine}|${kStoreLine}")

# Returns in out_var the first line of text, without its line end.
function(first_line text out_var)
  string(FIND "${text}" "\n" end)
  string(SUBSTRING "${text}" 0 ${end} line)
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 program)
  list(GET fields 1 arguments)
  list(GET fields 2 streams)
  list(GET fields 3 expected_result)
  list(GET fields 4 stdout_pattern)
  list(GET fields 5 stderr_pattern)
  string(REPLACE "," ";" arguments "${arguments}")
  set(command ${${program}} ${arguments})
  set(input_file "")
  if(streams STREQUAL "file")
    set(input_file INPUT_FILE ${WORK_DIR}/-x)
  elseif(streams STREQUAL "pipe")
    set(command sh -c [[cat ./-x | exec "$@"]] sh ${command})
  elseif(streams STREQUAL "directory")
    set(command sh -c [[exec "$@" < .]] sh ${command})
  elseif(streams STREQUAL "no-input")
    set(command sh -c [[exec "$@" <&-]] sh ${command})
  elseif(streams STREQUAL "no-output")
    set(command sh -c [[exec "$@" >&-]] sh ${command})
  endif()
  execute_process(COMMAND ${command} ${input_file} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  first_line("${stdout}" stdout_line)
  first_line("${stderr}" stderr_line)
  set(problem "")
  if(NOT result STREQUAL expected_result)
    set(problem "exit ${result} (not ${expected_result})")
  endif()
  foreach(stream stdout stderr)
    if(${stream}_pattern STREQUAL "" AND NOT ${stream} STREQUAL "")
      string(APPEND problem " ${stream} not empty")
    elseif(NOT ${stream}_line MATCHES "${${stream}_pattern}")
      string(APPEND problem " ${stream}'s first line not matching '${${stream}_pattern}'")
    endif()
  endforeach()
  if(NOT result EQUAL 0 AND EXISTS ${store})
    string(APPEND problem " the embedded cluster's store was made")
  endif()
  if(EXISTS ${WORK_DIR}/copy)
    string(APPEND problem " a file was read")
  endif()
  file(REMOVE_RECURSE ${store})
  if(problem)
    list(APPEND failures "${program} ${arguments} (streams ${streams}):${problem}; stdout '${stdout}', stderr '${stderr}'")
  endif()
endforeach()

example_finish("${failures}")
