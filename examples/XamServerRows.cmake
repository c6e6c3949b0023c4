# The XAM examples against kq_testcluster on loopback, as the README runs
# them: each row starts a test cluster of its own on a free port, runs the
# examples with the connection string the cluster prints (and the row's
# credentials), and stops the cluster. A file is stored and read back by
# another process, anonymously or under a profile; a cluster that reports
# no mutable-metadata version, or a wrong secret, refuses the connect, and
# the example names the core's cause. No secret appears in what the
# examples print. A cluster stopped while an XStream is written leaves the
# example saying why, as the core does.
#
#   cmake -DKQ_TESTCLUSTER=... -DXAM_STORE_FILE=... -DXAM_READ_XUID=... -DWORK_DIR=...
#         -P XamServerRows.cmake
#
# The script runs itself once more per row, as the row's client (ROW set),
# under a shell that keeps the cluster running beside it: a client that
# fails stops its row only, and the cluster is stopped and waited for
# either way.
cmake_policy(VERSION 3.25)

# The name of the environment variable that hands a client the cluster's
# connection string.
set(kConnectionVariable KQ_TESTCLUSTER_CONNECTION)
set(kProfile app)
set(kSecret s3cret-of-the-rows)

if(DEFINED ROW)
  set(example_programs XAM_STORE_FILE XAM_READ_XUID)
  include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
  set(connection "$ENV{${kConnectionVariable}}")
  if(NOT connection MATCHES "^127\\.0\\.0\\.1:[0-9]+$")
    message(FATAL_ERROR "${ROW}: no connection string from the cluster: '${connection}'")
  endif()
  string(APPEND connection "${CREDENTIALS}")

  # Stops the row when text holds the secret.
  function(row_check_no_secret text)
    string(FIND "${text}" "${kSecret}" position)
    if(NOT position EQUAL -1)
      message(FATAL_ERROR "${ROW}: the secret was printed:\n${text}")
    endif()
  endfunction()

  example_write_original()
  execute_process(COMMAND ${XAM_STORE_FILE} ${WORK_DIR}/original.txt ${connection}
    RESULT_VARIABLE result OUTPUT_VARIABLE xuid ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  row_check_no_secret("${xuid}${errors}")
  if(NOT EXPECT STREQUAL "stored")
    if(NOT result EQUAL 1 OR NOT xuid STREQUAL "" OR NOT errors MATCHES "${EXPECT}")
      message(FATAL_ERROR "${ROW}: xam_store_file exited ${result} (not 1), standard output '${xuid}', "
        "standard error:\n${errors}(not matching '${EXPECT}')")
    endif()
    return()
  endif()
  if(NOT result EQUAL 0 OR NOT xuid MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${ROW}: xam_store_file failed (${result}): ${xuid}${errors}")
  endif()
  execute_process(COMMAND ${XAM_READ_XUID} ${xuid} ${WORK_DIR}/copy.txt ${connection}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  row_check_no_secret("${output}${errors}")
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${ROW}: xam_read_xuid ${xuid} failed (${result}): ${output}${errors}")
  endif()
  example_check_copy()
  return()
endif()

set(example_programs KQ_TESTCLUSTER XAM_STORE_FILE XAM_READ_XUID)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)

# The profiles the cluster of a row with SERVER_PROFILES accepts: private to
# their owner, as kq_testcluster requires.
set(profiles ${WORK_DIR}/profiles)
file(WRITE ${profiles} "${kProfile} ${kSecret}\n")
file(CHMOD ${profiles} PERMISSIONS OWNER_READ OWNER_WRITE)

# Runs a command beside a kq_testcluster:
#   sh -c <this> sh FIFO CLUSTER ARGUMENTS... -- CLIENT ARGUMENTS...
# The cluster's output goes to the named pipe FIFO, opened for reading and
# writing so that the cluster never blocks on it and its end shows as the
# end of the pipe's data. Once the cluster has printed its connection string
# the client runs with it in the environment; then the cluster is stopped
# and waited for, and the shell exits with the client's status. A cluster
# that ends without a connection string fails the row with what it printed.
# (The script goes to execute_process as one argument: in a function's list
# of arguments its ';' would split it.)
set(kRunBesideCluster [[
fifo=$1; shift
mkfifo "$fifo" || exit 2
(
  before=1
  for argument; do
    shift
    if [ "$argument" = -- ]; then before=0; elif [ $before = 1 ]; then set -- "$@" "$argument"; fi
  done
  exec "$@" 1<>"$fifo" 2>&1
) &
cluster=$!
trap 'kill $cluster 2>/dev/null' EXIT
trap 'exit 1' INT TERM
while [ "$1" != -- ]; do shift; done
shift
exec 3< "$fifo"
banner=
connection=
while [ -z "$connection" ] && IFS= read -r line <&3; do
  banner="$banner$line
"
  case $line in
    *"connection string: "*) connection=${line#*connection string: } ;;
  esac
done
if [ -z "$connection" ]; then
  printf 'kq_testcluster printed no connection string:\n%s' "$banner"
  exit 1
fi
KQ_TESTCLUSTER_CONNECTION=$connection "$@"
status=$?
kill $cluster
wait $cluster
trap - EXIT
exit $status
]])

set(failed_rows "")
# row(<name> <expectation> [SERVER <kq_testcluster arguments...>] [CREDENTIALS <query>])
# expectation: stored, for a file stored and read back; otherwise a pattern
# that the refusal's standard error must match (exit status 1).
function(row name expectation)
  cmake_parse_arguments(R "" "CREDENTIALS" "SERVER" ${ARGN})
  string(MAKE_C_IDENTIFIER "${name}" row_dir)
  set(row_dir ${WORK_DIR}/${row_dir})
  file(MAKE_DIRECTORY ${row_dir})
  execute_process(COMMAND sh -c "${kRunBesideCluster}" sh ${row_dir}/cluster-output
      ${KQ_TESTCLUSTER} ${R_SERVER} --
      ${CMAKE_COMMAND} -DROW=${name} -DEXPECT=${expectation} -DCREDENTIALS=${R_CREDENTIALS}
      -DXAM_STORE_FILE=${XAM_STORE_FILE} -DXAM_READ_XUID=${XAM_READ_XUID} -DWORK_DIR=${row_dir}/client
      -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    list(APPEND failed_rows "${name}: ${output}${errors}")
    set(failed_rows "${failed_rows}" PARENT_SCOPE)
  endif()
endfunction()

row("stored and read back anonymously" stored)
row("stored and read back under a profile" stored
  SERVER --profiles ${profiles} CREDENTIALS "?name=${kProfile},secret=${kSecret}")
row("a cluster without a mutable-metadata version"
  "error 1025 kvlorvala/XAM_CONNECT_FAILED: connecting: No clusters in the KQPool support XAM"
  SERVER --no-mutable-metadata)
# The wrong secret holds the right one, which the clients look for.
row("a wrong secret" "error 1028 kvlorvala/XAM_AUTH_FAILED: connecting: Authentication failed"
  SERVER --profiles ${profiles} CREDENTIALS "?name=${kProfile},secret=not-${kSecret}")

# A cluster stopped (SIGTERM) while xam_store_file writes an XStream: the
# example says why the write failed as the core says it, the tries made
# and the last cause, not only the XAM status. The file comes through a
# FIFO: once more bytes than the pipe and the example's reads hold are
# written into it, the example has connected and is writing; the cluster
# is stopped and waited for then, and the rest of the bytes follow (the
# failure shows in a write, or in the close that sends what the XStream
# held back). One retry, at once.
set(kStopWhileWriting [[
fifo=$1 input=$2 cluster_program=$3 client=$4
mkfifo "$fifo" "$input" || exit 2
"$cluster_program" 1<>"$fifo" 2>&1 &
cluster=$!
trap 'kill $cluster 2>/dev/null' EXIT
exec 3< "$fifo"
connection=
while [ -z "$connection" ] && IFS= read -r line <&3; do
  case $line in
    *"connection string: "*) connection=${line#*connection string: } ;;
  esac
done
[ -n "$connection" ] || { echo "kq_testcluster printed no connection string"; exit 1; }
KQ_OPTION_RETRYCOUNT=1 KQ_OPTION_RETRYSLEEP=0 "$client" - "$connection" < "$input" &
stored=$!
exec 4> "$input"
head -c 1048576 /dev/zero >&4
kill $cluster
wait $cluster
trap - EXIT
head -c 1048576 /dev/zero >&4 2>/dev/null
exec 4>&-
wait $stored
]])
execute_process(COMMAND sh -c "${kStopWhileWriting}" sh ${WORK_DIR}/stopped-output ${WORK_DIR}/stopped-input
    ${KQ_TESTCLUSTER} ${XAM_STORE_FILE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
set(kCauseWithTries
  "^[^\n]*xam_store_file: error -[0-9]+ kvlorvala/KQ_[A-Z_]+: (writing|closing) the XStream: [^\n]+ 2 tries, the last: [^\n]+\n$")
if(NOT result EQUAL 1 OR NOT output STREQUAL "" OR NOT errors MATCHES "${kCauseWithTries}")
  list(APPEND failed_rows "a cluster stopped while the XStream is written: exit ${result} (not 1), "
    "standard output '${output}', standard error:\n${errors}(not matching '${kCauseWithTries}')")
endif()

example_finish("${failed_rows}")
