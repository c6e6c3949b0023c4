# kq_check_header_exports(include_dir work_dir compiler library...): every
# installed header compiles on its own (a source in work_dir that includes
# it), and every function of the system's flat interfaces it declares or
# calls (kq_* of the OS layer, _KQ* of the internal API) is exported by one
# of the given libraries, the ones an application links. A header that
# declared a function no installed library holds would let an application
# compile and then fail to link or load.
#
# The names are taken from each header after the preprocessor, so comments
# and macros do not count; the symbols with nm -D, demangled. The commands
# run through run() of the including script (InstallTest.cmake).

cmake_policy(VERSION 3.25)

# Functions every scan must find: a scan that finds fewer is broken, not clean.
set(kq_header_exports_landmarks kq_free _KQPool_Open)

function(kq_check_header_exports include_dir work_dir compiler)
  set(libraries ${ARGN})
  set(exported "")
  foreach(library IN LISTS libraries)
    run("nm on ${library}" nm -D -C --defined-only ${library})
    # "<address> <type> <name>[(arguments)]"
    string(REGEX MATCHALL "[0-9a-f]+ [TWi] (kq_|_KQ)[A-Za-z0-9_]*" names "${run_output}")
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
    run("compiling ${header_name} on its own" ${compiler} -std=c++17 -fsyntax-only -Wall -Werror -I${include_dir} ${source})
    run("preprocessing ${header_name}" ${compiler} -std=c++17 -E -P -I${include_dir} ${source})
    string(REGEX MATCHALL "(kq_|_KQ)[A-Za-z0-9_]*[ \t\r\n]*\\(" calls "${run_output}")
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
