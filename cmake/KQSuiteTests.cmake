# Registers the cases of a GoogleTest program with ctest a few suites per
# entry: the entry runs the program once with --gtest_filter=<suite>.*:..., so
# that the cases of those suites share one process. ctest reads this file
# through the program's test include file (kq_discover_suites in
# tests/CMakeLists.txt), which calls kq_write_suite_tests whenever the program
# is newer than the list written before.
#
# A suite is what --gtest_list_tests prints unindented: "Suite.", and
# "Prefix/Suite." or "Suite/0." for an instantiation of a parameterised or
# typed suite; the filter "<that name>.*" selects the cases of that one alone.
#
# kq_write_suite_tests(PROGRAM file WORKING_DIRECTORY dir DISCOVERY_TIMEOUT s
#                      OUTPUT file [GROUP n] [ALONE suite...] [TIMEOUT s] [BIG case...]
#                      [BIG_LABEL label] [BIG_PROPERTIES name value...]
#                      [LABELS label...] [PROPERTIES name value...])
#   GROUP n          at most n suites per entry, in the program's order (1 by
#                    default); the entry is named after its suites, joined by
#                    ",", so that ctest -R <suite> still finds it.
#   ALONE suite...   suites that get an entry of their own whatever GROUP.
#   TIMEOUT s        the time-out of an entry.
#   BIG case...      full names (Suite.Case) left out of their suite's entry.
#   BIG_LABEL label  each big case gets an entry of its own with this label
#                    added and ctest's default time-out; without it the big
#                    cases are not registered.
#   BIG_PROPERTIES   set on each big case's entry besides PROPERTIES; values
#                    must not contain ";".
#   PROPERTIES       set on every entry; values must not contain ";".

# ctest reads this file with no policies set; the functions keep these.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Matches when every case of the entry was skipped and nothing followed
# GoogleTest's summary. ctest reports a match as skipped even when the exit
# status tells of a failure, so a looser expression (such as "[  SKIPPED ]"
# anywhere) would hide a failing case beside a skipped one, or a sanitizer's
# report after the run. Written into the test file as a quoted argument.
set(KQ_ALL_SKIPPED_REGEX
  [=["\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$"]=])

function(kq_suite_test_argument out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

# Appends to the variable script the lines that register one entry.
macro(kq_add_suite_test name filter labels extra_properties)
  kq_suite_test_argument(quoted_name "${name}")
  kq_suite_test_argument(quoted_filter "--gtest_filter=${filter}")
  string(APPEND script "add_test(${quoted_name} ${quoted_program} ${quoted_filter})\n")
  string(APPEND script "set_tests_properties(${quoted_name} PROPERTIES ${common_properties}${extra_properties}")
  if(NOT "${labels}" STREQUAL "")
    kq_suite_test_argument(quoted_labels "${labels}")
    string(APPEND script " LABELS ${quoted_labels}")
  endif()
  string(APPEND script ")\n")
endmacro()

# Appends the entry of the suites gathered in group_names, group_filters and
# group_big, and empties them.
macro(kq_add_suite_group)
  string(REPLACE ";" "," name "${group_names}")
  string(REPLACE ";" ":" filter "${group_filters}")
  if(group_big)
    string(REPLACE ";" ":" negative "${group_big}")
    string(APPEND filter "-${negative}")
  endif()
  kq_add_suite_test("${name}" "${filter}" "${A_LABELS}" "${suite_properties}")
  set(group_names "")
  set(group_filters "")
  set(group_big "")
endmacro()

function(kq_write_suite_tests)
  cmake_parse_arguments(A "" "PROGRAM;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;OUTPUT;GROUP;TIMEOUT;BIG_LABEL"
                        "ALONE;BIG;BIG_PROPERTIES;LABELS;PROPERTIES" ${ARGN})
  execute_process(COMMAND "${A_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${A_WORKING_DIRECTORY}"
                  TIMEOUT ${A_DISCOVERY_TIMEOUT}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${A_PROGRAM} failed (${result}):\n${listing}${listing_errors}")
  endif()

  # Names are identifiers joined by "/"; what follows "  #" (a type or a
  # parameter value) may hold any character, ";" and brackets too.
  string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  kq_suite_test_argument(quoted_program "${A_PROGRAM}")
  kq_suite_test_argument(quoted_directory "${A_WORKING_DIRECTORY}")
  set(common_properties "WORKING_DIRECTORY ${quoted_directory} SKIP_REGULAR_EXPRESSION ${KQ_ALL_SKIPPED_REGEX}")
  foreach(property IN LISTS A_PROPERTIES)
    kq_suite_test_argument(quoted "${property}")
    string(APPEND common_properties " ${quoted}")
  endforeach()
  set(big_labels ${A_LABELS} ${A_BIG_LABEL})
  set(big_properties "")
  foreach(property IN LISTS A_BIG_PROPERTIES)
    kq_suite_test_argument(quoted "${property}")
    string(APPEND big_properties " ${quoted}")
  endforeach()
  set(suite_properties "")
  if(A_TIMEOUT)
    set(suite_properties " TIMEOUT ${A_TIMEOUT}")
  endif()

  set(script "")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      list(APPEND suites "${CMAKE_MATCH_1}")
      set(cases_${CMAKE_MATCH_1} "")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND DEFINED suite)
      list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  if(NOT A_GROUP OR A_GROUP LESS 1)
    set(A_GROUP 1)
  endif()
  # The suites of the entry being filled, their filters and their big cases
  # (a filter takes every negative pattern after its one "-").
  set(group_names "")
  set(group_filters "")
  set(group_big "")
  set(big_cases "")
  foreach(suite IN LISTS suites)
    set(big "")
    set(enabled FALSE)
    foreach(case IN LISTS cases_${suite})
      if("${suite}.${case}" IN_LIST A_BIG)
        list(APPEND big "${suite}.${case}")
      elseif(NOT suite MATCHES "^DISABLED_" AND NOT case MATCHES "^DISABLED_")
        set(enabled TRUE)
      endif()
    endforeach()
    list(APPEND big_cases ${big})
    if(enabled AND suite IN_LIST A_ALONE AND NOT "${group_names}" STREQUAL "")
      kq_add_suite_group()
    endif()
    # A suite of disabled and big cases alone would run nothing and pass.
    if(enabled)
      list(APPEND group_names "${suite}")
      list(APPEND group_filters "${suite}.*")
      list(APPEND group_big ${big})
    endif()
    list(LENGTH group_names group_size)
    if(group_size EQUAL A_GROUP OR (enabled AND suite IN_LIST A_ALONE))
      kq_add_suite_group()
    endif()
  endforeach()
  if(NOT "${group_names}" STREQUAL "")
    kq_add_suite_group()
  endif()
  if(NOT "${A_BIG_LABEL}" STREQUAL "")
    foreach(case IN LISTS big_cases)
      kq_add_suite_test("${case}" "${case}" "${big_labels}" "${big_properties}")
    endforeach()
  endif()
  file(WRITE "${A_OUTPUT}" "${script}")
endfunction()

cmake_policy(POP)
