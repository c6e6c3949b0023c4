# kq_check_header_exports(include_dir work_dir compiler library...): every
# installed header compiles on its own (a source in work_dir that includes
# it), and every function of the system's flat interfaces it declares or
# calls (kq_* of the OS layer, _KQ* of the internal API) is exported by one
# of the given libraries, the ones an application links. A header that declared a function no installed library holds would
# let an application compile and then fail to link or load.
#
# The names are taken from each header after the preprocessor, so comments
# and macros do not count; the symbols with nm -D, demangled.

cmake_policy(VERSION 3.25)

# Functions every scan must find: a scan that finds fewer is broken, not clean.
set(kq_header_exports_landmarks kq_free _KQPool_Open)

function(kq_check_header_exports include_dir work_dir compiler)
  set(libraries ${ARGN})
  set(exported "")
  foreach(library IN LISTS libraries)
    execute_process(COMMAND nm -D -C --defined-only ${library}
      RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "nm failed on ${library} (${result}): ${errors}")
    endif()
    # "<address> <type> <name>[(arguments)]"
    string(REGEX MATCHALL "[0-9a-f]+ [TWi] (kq_|_KQ)[A-Za-z0-9_]*" names "${symbols}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^[0-9a-f]+ . " "" name "${name}")
      list(APPEND exported ${name})
    endforeach()
  endforeach()

  file(GLOB headers ${include_dir}/*.h)
  set(declared "")
  set(missing "")
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    set(source ${work_dir}/${header_name}.cc)
    file(WRITE ${source} "#include \"${header_name}\"\n")
    execute_process(COMMAND ${compiler} -std=c++17 -fsyntax-only -Wall -Werror -I${include_dir} ${source}
      RESULT_VARIABLE result OUTPUT_VARIABLE errors ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${header_name} does not compile on its own:\n${errors}")
    endif()
    execute_process(COMMAND ${compiler} -std=c++17 -E -P -I${include_dir} ${source}
      RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "preprocessing ${header_name} failed:\n${errors}")
    endif()
    string(REGEX MATCHALL "(kq_|_KQ)[A-Za-z0-9_]*[ \t\r\n]*\\(" calls "${text}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${call}")
      if(NOT name IN_LIST declared AND NOT name IN_LIST exported)
        list(APPEND missing "${name} (${header_name})")
      endif()
      list(APPEND declared ${name})
    endforeach()
  endforeach()

  if(missing)
    string(REPLACE ";" "\n  " missing "${missing}")
    message(FATAL_ERROR "installed headers declare functions that no installed library exports:\n  ${missing}")
  endif()
  foreach(name IN LISTS kq_header_exports_landmarks)
    if(NOT name IN_LIST declared)
      message(FATAL_ERROR "no installed header declares ${name}: the scan of the headers is broken")
    endif()
  endforeach()
endfunction()
