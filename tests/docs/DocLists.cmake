# The pages that list the fuzz harnesses and the benchmark programs name
# every one the tree holds, and no other: a harness is a tests/fuzz/<name>_fuzz.cc
# (docs/fuzzing.md names it `<name>`), a benchmark program an add_executable
# of bench/CMakeLists.txt (docs/benchmarks.md names it `<name>`). A page that
# names a `<name>_fuzz` program or a `<name>_bench` that is not there fails too.
#
#   cmake -DSOURCE_DIR=... -P DocLists.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(problems "")

# Appends to problems every name of names that page does not hold as `name`.
function(check_named page names)
  file(READ ${SOURCE_DIR}/${page} text)
  foreach(name IN LISTS names)
    string(FIND "${text}" "`${name}`" position)
    if(position LESS 0)
      list(APPEND problems "${page} does not name `${name}`")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# Appends to problems every `<something><suffix>` that page names whose
# <something> is not among names.
function(check_exists page suffix names)
  file(READ ${SOURCE_DIR}/${page} text)
  string(REGEX MATCHALL "`[A-Za-z0-9_]+${suffix}`" mentioned "${text}")
  foreach(mention IN LISTS mentioned)
    string(REGEX REPLACE "^`(.*)${suffix}`$" "\\1" name "${mention}")
    if(NOT name IN_LIST names)
      list(APPEND problems "${page} names ${mention}, which the tree does not hold")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

file(GLOB harness_sources RELATIVE ${SOURCE_DIR}/tests/fuzz ${SOURCE_DIR}/tests/fuzz/*_fuzz.cc)
set(harnesses "")
foreach(source IN LISTS harness_sources)
  string(REGEX REPLACE "_fuzz\\.cc$" "" name "${source}")
  list(APPEND harnesses ${name})
endforeach()
check_named(docs/fuzzing.md "${harnesses}")
check_exists(docs/fuzzing.md "_fuzz" "${harnesses}")

file(READ ${SOURCE_DIR}/bench/CMakeLists.txt bench_cmake)
string(REGEX MATCHALL "add_executable\\([A-Za-z0-9_]+" programs "${bench_cmake}")
list(TRANSFORM programs REPLACE "^add_executable\\(" "")
set(bench_programs "")
foreach(program IN LISTS programs)
  list(APPEND bench_programs ${program})
endforeach()
check_named(docs/benchmarks.md "${bench_programs}")
# `<name>_bench` names a program; the list of programs holds the whole name.
set(bench_stems "")
foreach(program IN LISTS bench_programs)
  string(REGEX REPLACE "_bench$" "" stem "${program}")
  list(APPEND bench_stems ${stem})
endforeach()
check_exists(docs/benchmarks.md "_bench" "${bench_stems}")

if(NOT harnesses OR NOT bench_programs)
  list(APPEND problems "found no harness or no benchmark program: the tree's layout changed")
endif()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
