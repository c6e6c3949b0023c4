# Build conventions shared by every library of the project.

# Warnings are errors in our own code; third-party headers come in as SYSTEM includes.
function(kq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(KQ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis misreads sanitizer instrumentation (in std::regex,
    # std::function); the uninstrumented build keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# Test code (test programs and their helpers) is built for compile speed: a
# test run spends its time in the libraries under test, which keep the build's
# optimisation. Under AddressSanitizer the test code keeps that instrumentation
# (it reads what the libraries hand out, and its stack buffers keep the
# redzones a library's overrun runs into) but not UndefinedBehaviorSanitizer's,
# which doubles its compile time and checks the libraries' code only, nor the
# poisoning of each block's locals when the block ends (use after scope),
# which took a fifth of its compile time; the libraries keep both.
function(kq_test_code target)
  kq_warnings(${target})
  target_compile_options(${target} PRIVATE -O0)
  if(NOT KQ_SANITIZE)
    # Line tables place a failure; the full debug information of test code
    # took a tenth of its compile time. The sanitizer trees set -g1 already.
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(KQ_ASAN)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined -fno-sanitize-address-use-after-scope)
  endif()
endfunction()

# A shared library of ours: symbols are hidden unless a header marks them exported.
function(kq_library target)
  kq_warnings(${target})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(KQ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links the sanitizer runtimes into programs only: the libraries
    # take those symbols from the program that loads them.
    target_link_options(${target} PRIVATE -Wl,-z,undefs)
  else()
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Links the private copy of the OS layer into a library. The copy's symbols are
# hidden, so only libkqos exports kq_*; --exclude-libs keeps it so even if a
# header forgets the hidden marking.
function(kq_embed_os target)
  target_link_libraries(${target} PRIVATE kqos_embedded)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,libkqos_embedded.a)
endfunction()

# A library the system loads by name at run time: its file is named the way the
# OS layer builds such names, lib + BASENAME + 64 + SUFFIX + .so, in build/lib.
function(kq_add_plugin target)
  cmake_parse_arguments(P "" "BASENAME;SUFFIX" "SOURCES" ${ARGN})
  if(NOT P_BASENAME)
    set(P_BASENAME ${target})
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(width 64)
  else()
    set(width 32)
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    OUTPUT_NAME "${P_BASENAME}${width}${P_SUFFIX}"
    SUFFIX ".so")
  kq_library(${target})
endfunction()
