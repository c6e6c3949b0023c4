# read_clip's target file, row by row: a read that succeeds gives the whole
# file, new with the mode the umask leaves of 0666, or in place of an
# existing one with its mode, owner and group; a read that fails, or a
# target the reader could not write, leaves no file where there was none, an
# existing file as it was, and nothing beside it.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=... -P ReadClipRows.cmake
cmake_policy(VERSION 3.25)
set(example_programs STORE_FILE READ_CLIP)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)
file(MAKE_DIRECTORY ${WORK_DIR}/store ${WORK_DIR}/damaged-store ${WORK_DIR}/out)

example_write_original()
set(kOldText "the file that was there before\n")
# The umask of the reads, and the mode it leaves of 0666.
set(kUmask 027)
set(kExpectedMode 640)

# Stores original.txt in the embedded cluster whose store is in dir; sets
# out_var to the clip's id.
function(store_original dir out_var)
  set(ENV{QDN_CLUSTER_STORE} ${dir})
  example_store_original(clip_id errors)
  set(${out_var} ${clip_id} PARENT_SCOPE)
endfunction()

store_original(${WORK_DIR}/store good_clip)
# The same id with another first symbol: a clip no store holds.
string(SUBSTRING ${good_clip} 1 -1 rest)
string(SUBSTRING ${good_clip} 0 1 first)
if(first STREQUAL "0")
  set(unknown_clip "1${rest}")
else()
  set(unknown_clip "0${rest}")
endif()
# A clip whose stored data no longer match their content address: read_clip
# receives every byte before the check fails.
store_original(${WORK_DIR}/damaged-store damaged_clip)
file(GLOB_RECURSE stored_blobs ${WORK_DIR}/damaged-store/*/blobs/*)
list(LENGTH stored_blobs blob_count)
if(NOT blob_count EQUAL 1)
  message(FATAL_ERROR "expected one stored blob to damage, found: ${stored_blobs}")
endif()
file(SIZE ${stored_blobs} blob_size)
string(REPEAT "x" ${blob_size} damaged_bytes)
file(WRITE ${stored_blobs} "${damaged_bytes}")

# Who runs the reads, and another user for the rows that need one: a file
# root cannot be refused (it may write any file, as `cat > file` may), so
# rows refused for want of rights run as that user when root runs this.
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND id -g OUTPUT_VARIABLE group OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kOtherUser 65534)
find_program(setpriv setpriv)
set(as_other_user ${setpriv} --reuid=${kOtherUser} --regid=${kOtherUser} --clear-groups)
# A directory of the other user's, for the rows that run as that user, and
# a copy of the store that user may open.
file(MAKE_DIRECTORY ${WORK_DIR}/out/others)
if(user STREQUAL "0")
  execute_process(COMMAND chown ${kOtherUser}:${kOtherUser} ${WORK_DIR}/out/others)
  file(COPY ${WORK_DIR}/store/ DESTINATION ${WORK_DIR}/others-store)
  execute_process(COMMAND chown -R ${kOtherUser}:${kOtherUser} ${WORK_DIR}/others-store)
endif()
# A directory everyone may write in, with the sticky bit (as /tmp): only a
# file's owner, or the directory's, may replace or remove a file there.
file(MAKE_DIRECTORY ${WORK_DIR}/out/sticky)
execute_process(COMMAND chmod 1777 ${WORK_DIR}/out/sticky)
set(kRefused "cannot write [^\n]*/out/[^\n]*: Permission denied\n$")

# Rows: name, store, clip, target, the target before (absent, or its mode
# and, where it differs from the reader's, its owner uid:gid), who reads
# (self, or other: the other user), outcome (read, or fails), and after it:
# the mode and owner the target then has (read), or a pattern of what
# read_clip says (fails). A replaced file keeps its mode, owner and group; a
# new one has the mode the umask leaves of 0666. A group the reader may not
# give leaves the file in the reader's own, with no group rights.
set(rows
  "new file|store|${good_clip}|out/new.txt|absent|self|read|${kExpectedMode} ${user}:${group}"
  "existing file 0644 keeps its mode|store|${good_clip}|out/existing.txt|644|self|read|644 ${user}:${group}"
  "existing file 0600 stays private|store|${good_clip}|out/private.txt|600|self|read|600 ${user}:${group}"
  "existing file 0750|store|${good_clip}|out/script.txt|750|self|read|750 ${user}:${group}"
  "unknown clip, no file|store|${unknown_clip}|out/unknown-new.txt|absent|self|fails|"
  "unknown clip, existing file|store|${unknown_clip}|out/unknown-existing.txt|644|self|fails|"
  "damaged data, no file|damaged-store|${damaged_clip}|out/damaged-new.txt|absent|self|fails|"
  "damaged data, existing file|damaged-store|${damaged_clip}|out/damaged-existing.txt|644|self|fails|"
  "directory missing|store|${good_clip}|out/missing/new.txt|absent|self|fails|cannot create [^\n]*/out/missing/new.txt: No such file or directory\n$")
if(user STREQUAL "0")
  list(APPEND rows
    # Root may write a file without a write bit, and give a file to its owner.
    "0444 written by root|store|${good_clip}|out/read-only.txt|444|self|read|444 0:0"
    "another user's file|store|${good_clip}|out/theirs.txt|640 ${kOtherUser}:${kOtherUser}|self|read|640 ${kOtherUser}:${kOtherUser}")
  if(setpriv)
    list(APPEND rows
      "0444 of the reader's own|store|${good_clip}|out/others/read-only.txt|444 ${kOtherUser}:${kOtherUser}|other|fails|${kRefused}"
      "another user's file in the reader's directory|store|${good_clip}|out/others/roots.txt|644 0:0|other|fails|${kRefused}"
      # The reader belongs to its own group alone: a file of root's group
      # is left in the reader's without group rights, so that no member of
      # the reader's group gains one; a file of the reader's group keeps them.
      "the reader's file of another group|others-store|${good_clip}|out/others/grouped.txt|640 ${kOtherUser}:0|other|read|600 ${kOtherUser}:${kOtherUser}"
      "the reader's file of its own group|others-store|${good_clip}|out/others/shared.txt|660 ${kOtherUser}:${kOtherUser}|other|read|660 ${kOtherUser}:${kOtherUser}"
      # A clip that no store holds: had the cluster been reached, it would say so.
      "root's file in a sticky directory|others-store|${unknown_clip}|out/sticky/roots.txt|666 0:0|other|fails|^[^\n]*: cannot write [^\n]*/out/sticky/roots.txt [^\n]*: Operation not permitted\n$"
      "the reader's file in a sticky directory|others-store|${good_clip}|out/sticky/own.txt|644 ${kOtherUser}:${kOtherUser}|other|read|644 ${kOtherUser}:${kOtherUser}")
  endif()
else()
  list(APPEND rows "0444|store|${good_clip}|out/read-only.txt|444|self|fails|${kRefused}")
endif()

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 store)
  list(GET fields 2 clip)
  list(GET fields 3 target)
  list(GET fields 4 before)
  list(GET fields 5 reader)
  list(GET fields 6 outcome)
  list(GET fields 7 after)
  set(target ${WORK_DIR}/${target})
  if(NOT before STREQUAL "absent")
    file(WRITE ${target} "${kOldText}")
    string(REPLACE " " ";" before_fields "${before}")
    list(GET before_fields 0 mode_before)
    execute_process(COMMAND chmod ${mode_before} ${target})
    list(LENGTH before_fields has_owner)
    if(has_owner EQUAL 2)
      list(GET before_fields 1 owner_before)
      execute_process(COMMAND chown ${owner_before} ${target})
    endif()
  endif()
  set(as "")
  if(reader STREQUAL "other")
    set(as ${as_other_user})
  endif()

  set(ENV{QDN_CLUSTER_STORE} ${WORK_DIR}/${store})
  execute_process(COMMAND ${as} sh -c "umask ${kUmask} && exec \"$@\"" read_clip ${READ_CLIP} ${clip} ${target}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

  set(problem "")
  if(outcome STREQUAL "read")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/original.txt ${target}
      RESULT_VARIABLE different)
    execute_process(COMMAND stat -c "%a %u:%g" ${target} OUTPUT_VARIABLE rights OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      set(problem "read_clip failed (${result}): ${output}")
    elseif(different)
      set(problem "the file read differs from the one stored")
    elseif(NOT rights STREQUAL after)
      set(problem "the file has mode and owner ${rights}, not ${after}")
    endif()
  else()
    if(result EQUAL 0)
      set(problem "read_clip succeeded")
    elseif(before STREQUAL "absent" AND EXISTS ${target})
      set(problem "a file was left under the target's name")
    elseif(NOT before STREQUAL "absent")
      file(READ ${target} now)
      if(NOT now STREQUAL kOldText)
        set(problem "the existing file was changed")
      endif()
    endif()
    if(NOT output MATCHES "${after}")
      string(APPEND problem " read_clip said '${output}', not matching '${after}'")
    endif()
  endif()
  file(GLOB_RECURSE leftovers ${WORK_DIR}/out/*.part-*)
  if(leftovers)
    string(APPEND problem " files left beside the target: ${leftovers}")
    file(REMOVE ${leftovers})
  endif()
  if(problem)
    list(APPEND failures "${name}: ${problem}")
  endif()
endforeach()

# A replaced file is a new file under the old name: another hard link to the
# old one keeps the old bytes (docs/examples.md says so).
file(WRITE ${WORK_DIR}/out/linked-twice.txt "${kOldText}")
file(CREATE_LINK ${WORK_DIR}/out/linked-twice.txt ${WORK_DIR}/out/other-name.txt)
execute_process(COMMAND ${READ_CLIP} ${good_clip} ${WORK_DIR}/out/linked-twice.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(READ ${WORK_DIR}/out/other-name.txt other_name)
if(NOT result EQUAL 0 OR NOT other_name STREQUAL kOldText)
  list(APPEND failures "a hard link: exit ${result}, the other name holds '${other_name}', said: ${output}")
endif()

# Targets that are not a regular file, row by row: never replaced, written in
# place (a FIFO, a device, standard output) or refused; a symbolic link stays
# a link. Rows: name, what the target is, outcome, where the bytes read must
# be, and a pattern of what read_clip says.
#   fifo: a FIFO a reader drains into out/drained.txt while read_clip runs;
#   link / dangling: a link to out/linked.txt, or to nothing;
#   fifo-link: a link to a FIFO, drained as above;
#   null / full: a copy of the null or the full device (made only as root).
# What a read that succeeds says: where the store is, and nothing else.
set(kStoreLineOnly "^[^\n]*keeps its store in [^\n]*\n$")
# Runs read_clip (1) on the clip (2) into a FIFO (3) while a reader drains
# it into a file (4); the FIFO is opened once more after read_clip (for
# reading and writing, which never waits), so that the reader ends even when
# read_clip never opened it.
set(kReadIntoFifo [[
cat "$3" > "$4" &
reader=$!
"$1" "$2" "$3"
status=$?
exec 3<> "$3"
exec 3>&-
wait $reader
exit $status
]])
set(special_rows
  "a FIFO|fifo|read|out/drained.txt|${kStoreLineOnly}"
  "a link to a regular file|link|read|out/linked.txt|${kStoreLineOnly}"
  "a link to a FIFO|fifo-link|read|out/drained.txt|${kStoreLineOnly}"
  "a link to nothing|dangling|fails||cannot write .*/out/special \\(a symbolic link\\): No such file or directory"
  "a directory|directory|fails||cannot write .*/out/special: Is a directory"
  "standard output|stdout|read|out/standard-output.txt|${kStoreLineOnly}")
if(user STREQUAL "0")
  list(APPEND special_rows
    "the null device|null|read||${kStoreLineOnly}"
    "a full device|full|fails||cannot write .*/out/special: No space left on device")
endif()
set(ENV{QDN_CLUSTER_STORE} ${WORK_DIR}/store)
# Where the data of a target written in place wait until they are whole.
set(ENV{TMPDIR} ${WORK_DIR}/tmp)
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
foreach(row IN LISTS special_rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 kind)
  list(GET fields 2 outcome)
  list(GET fields 3 bytes)
  list(GET fields 4 says)
  file(REMOVE_RECURSE ${WORK_DIR}/out)
  file(MAKE_DIRECTORY ${WORK_DIR}/out)
  set(target ${WORK_DIR}/out/special)
  set(command ${READ_CLIP} ${good_clip} ${target})
  set(kept_as "")
  if(kind STREQUAL "fifo")
    execute_process(COMMAND mkfifo ${target})
    set(command sh -c "${kReadIntoFifo}" sh ${READ_CLIP} ${good_clip} ${target} ${WORK_DIR}/${bytes})
    set(kept_as p)
  elseif(kind STREQUAL "fifo-link")
    execute_process(COMMAND mkfifo ${WORK_DIR}/out/fifo)
    file(CREATE_LINK fifo ${target} SYMBOLIC)
    set(command sh -c "${kReadIntoFifo}" sh ${READ_CLIP} ${good_clip} ${target} ${WORK_DIR}/${bytes})
    set(kept_as l)
  elseif(kind STREQUAL "link")
    file(WRITE ${WORK_DIR}/out/linked.txt "${kOldText}")
    file(CREATE_LINK linked.txt ${target} SYMBOLIC)
    set(kept_as l)
  elseif(kind STREQUAL "dangling")
    file(CREATE_LINK nothing.txt ${target} SYMBOLIC)
    set(kept_as l)
  elseif(kind STREQUAL "directory")
    file(MAKE_DIRECTORY ${target})
    set(kept_as d)
  elseif(kind STREQUAL "stdout")
    set(command ${READ_CLIP} ${good_clip} -)
  elseif(kind STREQUAL "null")
    execute_process(COMMAND mknod ${target} c 1 3)
    set(kept_as c)
  elseif(kind STREQUAL "full")
    execute_process(COMMAND mknod ${target} c 1 7)
    set(kept_as c)
  endif()
  if(kind STREQUAL "stdout")
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_FILE ${WORK_DIR}/${bytes} ERROR_VARIABLE output)
  else()
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()

  set(problem "")
  if(outcome STREQUAL "read" AND NOT result EQUAL 0)
    set(problem "read_clip failed (${result}): ${output}")
  elseif(outcome STREQUAL "fails" AND result EQUAL 0)
    set(problem "read_clip succeeded")
  elseif(NOT output MATCHES "${says}")
    set(problem "read_clip said '${output}', not matching '${says}'")
  elseif(bytes)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/original.txt ${WORK_DIR}/${bytes}
      RESULT_VARIABLE different)
    if(different)
      set(problem "the bytes in ${bytes} differ from the file stored")
    endif()
  endif()
  if(kept_as)
    # find's type letters: p FIFO, l link, d directory, c character device.
    execute_process(COMMAND find ${target} -maxdepth 0 -type ${kept_as} OUTPUT_VARIABLE kept OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT kept STREQUAL target)
      string(APPEND problem " the target is no longer of type ${kept_as}")
    endif()
  endif()
  file(GLOB leftovers ${WORK_DIR}/out/*.part-* ${WORK_DIR}/tmp/*)
  if(leftovers)
    string(APPEND problem " files left beside the target: ${leftovers}")
  endif()
  if(problem)
    list(APPEND failures "${name}: ${problem}")
  endif()
endforeach()

# A write of the new file that the system refuses (here the file size limit,
# its signal ignored, so that the write fails as on a full disk) is
# reported with the system's reason; neither the target nor the new file is
# left. The limit lies a byte below the file's size, so that the embedded
# store's own files (its index, write-ahead log and shared-memory file),
# written by the same process, stay within it.
file(REMOVE_RECURSE ${WORK_DIR}/out)
file(MAKE_DIRECTORY ${WORK_DIR}/out)
file(SIZE ${WORK_DIR}/original.txt original_size)
math(EXPR file_size_limit "${original_size} - 1")
execute_process(COMMAND sh -c "trap '' XFSZ && exec prlimit --fsize=${file_size_limit} \"$@\""
    sh ${READ_CLIP} ${good_clip} ${WORK_DIR}/out/limited.txt
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB leftovers ${WORK_DIR}/out/*)
if(NOT result EQUAL 1 OR leftovers OR NOT output MATCHES "KQ_STREAM_ERR: File too large")
  list(APPEND failures "a refused write: exit ${result} (not 1), left: '${leftovers}', said: ${output}")
endif()

# A read ended by SIGTERM, SIGINT or SIGHUP leaves no new file behind. The
# target is a FIFO that the shell opens for reading and never reads: read_clip
# has every byte, opens the FIFO to write them into it, and waits once the
# pipe is full (the file is larger than a pipe holds); the shell's open
# returns then, and the signal comes. Should read_clip end before it opens the
# FIFO, its shell opens it, so that nothing waits for ever. The file that
# waits in the temporary directory meanwhile is its owner's alone.
foreach(signal_row "TERM|143" "INT|130" "HUP|129")
string(REPLACE "|" ";" signal_fields "${signal_row}")
list(GET signal_fields 0 signal)
list(GET signal_fields 1 kTerminated)
file(REMOVE_RECURSE ${WORK_DIR}/out ${WORK_DIR}/tmp)
file(MAKE_DIRECTORY ${WORK_DIR}/out ${WORK_DIR}/tmp)
execute_process(COMMAND mkfifo ${WORK_DIR}/out/fifo)
execute_process(COMMAND sh -c [[
(
  sh -c 'echo $$ > "$0"; exec "$@"' "$4.pid" "$1" "$2" "$3"
  echo $? > "$4.status"
  exec 3<> "$3"
) &
exec 3< "$3"
stat -c %a "$TMPDIR"/* > "$4.mode"
kill -"$5" "$(cat "$4.pid")"
wait
exit "$(cat "$4.status")"
]] sh ${READ_CLIP} ${good_clip} ${WORK_DIR}/out/fifo ${WORK_DIR}/reader ${signal}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB leftovers ${WORK_DIR}/tmp/* ${WORK_DIR}/out/*.part-*)
file(STRINGS ${WORK_DIR}/reader.mode waiting_mode)
if(NOT result EQUAL kTerminated OR leftovers OR NOT waiting_mode STREQUAL "600")
  list(APPEND failures "ended by SIG${signal}: exit ${result} (not ${kTerminated}), left: '${leftovers}', "
    "the waiting file's mode ${waiting_mode} (not 600), said: ${output}")
endif()
endforeach()

# Standard output into a pipe whose reader leaves after a byte: SIGPIPE ends
# read_clip (the file is larger than a pipe holds), and nothing is left.
execute_process(COMMAND sh -c [["$1" "$2" - | head -c 1 > /dev/null]] sh ${READ_CLIP} ${good_clip}
  RESULT_VARIABLE result ERROR_VARIABLE output)
file(GLOB leftovers ${WORK_DIR}/tmp/*)
if(leftovers)
  list(APPEND failures "ended by SIGPIPE: left '${leftovers}', said: ${output}")
endif()

example_finish("${failures}")
