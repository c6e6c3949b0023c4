# read_clip's target file, row by row: a read that succeeds gives the whole
# file with the mode the umask leaves of 0666; a read that fails leaves no
# file where there was none, an existing file as it was, and nothing beside
# it.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DWORK_DIR=... -P ReadClipRows.cmake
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

# Rows: name, store, clip, target, whether the target exists before, outcome.
set(rows
  "new file|store|${good_clip}|out/new.txt|absent|read"
  "existing file replaced|store|${good_clip}|out/existing.txt|present|read"
  "unknown clip, no file|store|${unknown_clip}|out/unknown-new.txt|absent|fails"
  "unknown clip, existing file|store|${unknown_clip}|out/unknown-existing.txt|present|fails"
  "damaged data, no file|damaged-store|${damaged_clip}|out/damaged-new.txt|absent|fails"
  "damaged data, existing file|damaged-store|${damaged_clip}|out/damaged-existing.txt|present|fails"
  "directory missing|store|${good_clip}|out/missing/new.txt|absent|fails")

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 store)
  list(GET fields 2 clip)
  list(GET fields 3 target)
  list(GET fields 4 before)
  list(GET fields 5 outcome)
  set(target ${WORK_DIR}/${target})
  if(before STREQUAL "present")
    file(WRITE ${target} "${kOldText}")
  endif()

  set(ENV{QDN_CLUSTER_STORE} ${WORK_DIR}/${store})
  execute_process(COMMAND sh -c "umask ${kUmask} && exec \"$@\"" read_clip ${READ_CLIP} ${clip} ${target}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

  set(problem "")
  if(outcome STREQUAL "read")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/original.txt ${target}
      RESULT_VARIABLE different)
    execute_process(COMMAND stat -c %a ${target} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      set(problem "read_clip failed (${result}): ${output}")
    elseif(different)
      set(problem "the file read differs from the one stored")
    elseif(NOT mode STREQUAL kExpectedMode)
      set(problem "the file has mode ${mode}, not ${kExpectedMode} (0666 under umask ${kUmask})")
    endif()
  else()
    if(result EQUAL 0)
      set(problem "read_clip succeeded")
    elseif(before STREQUAL "absent" AND EXISTS ${target})
      set(problem "a file was left under the target's name")
    elseif(before STREQUAL "present")
      file(READ ${target} now)
      if(NOT now STREQUAL kOldText)
        set(problem "the existing file was changed")
      endif()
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

example_finish("${failures}")
