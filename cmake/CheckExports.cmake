cmake_policy(VERSION 3.25)
# Checks the dynamic symbols a library of ours defines.
#   MODE=kqos      : exactly the functions the OS layer headers declare.
#   MODE=embedded  : none of the OS layer's symbols (the library carries a
#                    hidden copy of the layer).
#   MODE=vim       : exactly the functions VIM_API.h in HEADERS declares, all
#                    125 of them, and the flag vLogAsyncIsComplete; and, as
#                    embedded, none of the OS layer's symbols.
#   MODE=xamkit    : exactly the toolkit's names below, which xam_toolkit.h
#                    in HEADERS must declare, no more and no fewer.
# Usage: cmake -DLIB=<file> -DMODE=<mode> [-DHEADERS=<dir>] -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; absolute symbols (type A) are the linker's own.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_2}")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()

set(os_layer_pattern "^(kq_|native_uuid_|KQMD5(CreateContext|Update|Complete|DeleteContext)$)")
set(failed FALSE)

# Fails unless every declared name is exported and every export is declared
# (and, when pattern is not empty, matches it).
function(expect_exactly_declared declared pattern)
  foreach(fn IN LISTS declared)
    if(NOT fn IN_LIST exported)
      message(SEND_ERROR "${fn} is declared but not exported")
      set(failed TRUE PARENT_SCOPE)
    endif()
  endforeach()
  foreach(sym IN LISTS exported)
    if(NOT sym IN_LIST declared OR (pattern AND NOT sym MATCHES "${pattern}"))
      message(SEND_ERROR "unexpected export ${sym}")
      set(failed TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

if(MODE STREQUAL "kqos")
  get_filename_component(here ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  file(GLOB headers ${here}/src/kqos/include/*.h)
  set(declared "")
  foreach(h IN LISTS headers)
    file(READ ${h} text)
    string(REGEX MATCHALL "\nKQ(OS|MD5)_API[^;(]*[ *]([A-Za-z_0-9]+)\\(" decls "${text}")
    foreach(d IN LISTS decls)
      string(REGEX REPLACE "^.*[ *]([A-Za-z_0-9]+)\\($" "\\1" fn "${d}")
      list(APPEND declared ${fn})
    endforeach()
  endforeach()
  list(LENGTH declared n_declared)
  if(n_declared LESS 100)
    message(SEND_ERROR "found only ${n_declared} declarations in the OS layer headers")
    set(failed TRUE)
  endif()
  expect_exactly_declared("${declared}" "${os_layer_pattern}")
elseif(MODE STREQUAL "vim")
  file(READ ${HEADERS}/VIM_API.h text)
  string(REGEX MATCHALL "\nVIM_C_API int (VIM_[A-Za-z_0-9]+)\\(" decls "${text}")
  set(declared vLogAsyncIsComplete)
  foreach(d IN LISTS decls)
    string(REGEX REPLACE "^.* (VIM_[A-Za-z_0-9]+)\\($" "\\1" fn "${d}")
    list(APPEND declared ${fn})
  endforeach()
  list(LENGTH declared n_declared)
  if(NOT n_declared EQUAL 126)
    message(SEND_ERROR "VIM_API.h declares ${n_declared} names, not 125 functions and the flag")
    set(failed TRUE)
  endif()
  expect_exactly_declared("${declared}" "")
elseif(MODE STREQUAL "xamkit")
  set(expected XAMToolkit_XUIDtoString XAMToolkit_StringtoXUID XAMToolkit_IsValidXUID XAMToolkit_IsPropertyField
               XAMToolkit_IsXStreamField XUID_ToString XUID_ToBinary XUID_IsValid XAMField_IsProperty
               XAMField_IsXStream base64_encode base64_decode encodeblock decodeblock crcInit crcFast crcSlow
               reflect crcTable)
  file(READ ${HEADERS}/xam_toolkit.h text)
  # crcTable is declared as an array, and a "[" in a list item keeps CMake
  # from splitting the list after it: its bracket is read as "(".
  string(REPLACE "[" "(" text "${text}")
  string(REGEX MATCHALL "\nXAMKIT_API [^;(]*[ *][A-Za-z_0-9]+\\(" decls "${text}")
  set(declared "")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE "^.*[ *]([A-Za-z_0-9]+)\\($" "\\1" name "${d}")
    list(APPEND declared ${name})
  endforeach()
  set(sorted_declared ${declared})
  set(sorted_expected ${expected})
  list(SORT sorted_declared)
  list(SORT sorted_expected)
  if(NOT sorted_declared STREQUAL sorted_expected)
    message(SEND_ERROR "xam_toolkit.h declares ${sorted_declared}, not ${sorted_expected}")
    set(failed TRUE)
  endif()
  expect_exactly_declared("${expected}" "")
elseif(MODE STREQUAL "embedded")
  foreach(sym IN LISTS exported)
    if(sym MATCHES "^(kq_|native_uuid_)")
      message(SEND_ERROR "the embedded OS layer leaks ${sym}")
      set(failed TRUE)
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()

if(failed)
  message(FATAL_ERROR "export check failed for ${LIB}")
endif()
message(STATUS "exports of ${LIB} are as expected")
