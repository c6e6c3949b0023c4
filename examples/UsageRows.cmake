# The usage of the examples and of kq_testcluster, row by row: asked for
# with --help or -h it goes to standard output with exit status 0; after a
# wrong number of arguments (or a wrong one) it goes to standard error with
# exit status 2.
#
#   cmake -DSTORE_FILE=... -DREAD_CLIP=... -DXAM_STORE_FILE=... -DXAM_READ_XUID=... -DCONTENT_ADDRESS=...
#         -DKQ_TESTCLUSTER=... -DWORK_DIR=... -P UsageRows.cmake
cmake_policy(VERSION 3.25)
set(example_programs STORE_FILE READ_CLIP XAM_STORE_FILE XAM_READ_XUID CONTENT_ADDRESS KQ_TESTCLUSTER)
include(${CMAKE_CURRENT_LIST_DIR}/ExampleScript.cmake)

# Rows: program, arguments (comma-separated), exit status, where the usage goes.
set(rows
  "STORE_FILE|--help|0|stdout"
  "STORE_FILE|-h|0|stdout"
  "STORE_FILE||2|stderr"
  "STORE_FILE|a,b,c|2|stderr"
  "READ_CLIP|--help|0|stdout"
  "READ_CLIP|-h|0|stdout"
  "READ_CLIP|a|2|stderr"
  "READ_CLIP|a,b,c,d|2|stderr"
  "XAM_STORE_FILE|--help|0|stdout"
  "XAM_STORE_FILE|-h|0|stdout"
  "XAM_STORE_FILE||2|stderr"
  "XAM_STORE_FILE|a,b,c|2|stderr"
  "XAM_READ_XUID|--help|0|stdout"
  "XAM_READ_XUID|-h|0|stdout"
  "XAM_READ_XUID|a|2|stderr"
  "XAM_READ_XUID|a,b,c,d|2|stderr"
  "CONTENT_ADDRESS|--help|0|stdout"
  "CONTENT_ADDRESS|-h|0|stdout"
  "CONTENT_ADDRESS||2|stderr"
  "KQ_TESTCLUSTER|--help|0|stdout"
  "KQ_TESTCLUSTER|-h|0|stdout"
  "KQ_TESTCLUSTER|--nodes|2|stderr"
  "KQ_TESTCLUSTER|--nodes,0|2|stderr"
  "KQ_TESTCLUSTER|--unknown|2|stderr")

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 program)
  list(GET fields 1 arguments)
  list(GET fields 2 expected_result)
  list(GET fields 3 usage_on)
  string(REPLACE "," ";" arguments "${arguments}")
  execute_process(COMMAND ${${program}} ${arguments}
    RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(usage_on STREQUAL "stdout")
    set(usage "${stdout}")
    set(other "${stderr}")
  else()
    set(usage "${stderr}")
    set(other "${stdout}")
  endif()
  if(NOT result STREQUAL expected_result OR NOT usage MATCHES "^usage: " OR NOT other STREQUAL "")
    list(APPEND failures
      "${program} ${arguments}: exit ${result} (not ${expected_result}), stdout '${stdout}', stderr '${stderr}'")
  endif()
endforeach()

example_finish("${failures}")
