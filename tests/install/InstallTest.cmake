# Installs the build tree into a fresh prefix, then configures, builds and
# runs projects against the installed package alone: the consumer project
# next to this script, and the examples. Nothing of the build tree is on a
# path the programs see, so the installed libraries and plug-ins must find
# each other through their own rpath.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P InstallTest.cmake
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR CXX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs a command in WORK_DIR, stops the test with its output when it fails;
# sets run_output to what it printed.
function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What an application needs is there, and what only this tree's tests need
# is not.
foreach(file
    lib/libKQCore.so lib/libKQXML.so lib/libKQStreams.so lib/libKQUtils.so lib/libkqos.so
    lib/libCPX_module64.so lib/libQDN_Cluster64.so lib/libKQMD5_Lib64.so lib/libKQSHA256_Lib64.so
    lib/liborvala_vim.so
    lib/cmake/kqclient/kqclientConfig.cmake lib/cmake/kqclient/kqclientConfigVersion.cmake
    include/kqclient/KQPoolAPI.h include/kqclient/KQAPITypes.h include/kqclient/KQException.h
    include/kqclient/kq_os.h
    bin/kq_testcluster)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
file(GLOB programs RELATIVE ${prefix}/bin ${prefix}/bin/*)
if(NOT programs STREQUAL "kq_testcluster")
  message(FATAL_ERROR "programs besides kq_testcluster are installed: ${programs}")
endif()
file(GLOB_RECURSE archives ${prefix}/*.a)
if(archives)
  message(FATAL_ERROR "static libraries are installed: ${archives}")
endif()

# The installed libraries and plug-ins look for each other beside themselves
# only: a path into the build tree would let the programs below pass on what
# was never installed.
file(GLOB libraries ${prefix}/lib/*.so)
foreach(library IN LISTS libraries)
  file(READ_ELF ${library} RUNPATH runpath RPATH rpath)
  if(NOT runpath STREQUAL "$ORIGIN" OR rpath)
    message(FATAL_ERROR "${library} has the run path '${runpath}' and rpath '${rpath}', not $ORIGIN alone")
  endif()
endforeach()

# What the installed headers declare, the libraries an application links
# export.
include(${CMAKE_CURRENT_LIST_DIR}/HeaderExports.cmake)
file(MAKE_DIRECTORY ${WORK_DIR}/headers)
kq_check_header_exports(${prefix}/include/kqclient ${WORK_DIR}/headers ${CXX}
  ${prefix}/lib/libKQCore.so ${prefix}/lib/libKQXML.so ${prefix}/lib/libKQStreams.so ${prefix}/lib/libKQUtils.so
  ${prefix}/lib/libkqos.so)

# Configures and builds the project in source against the prefix, in
# WORK_DIR/name.
function(build_project name source)
  run("configuring ${name}" ${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/${name}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
  run("building ${name}" ${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
endfunction()

build_project(consumer ${SOURCE_DIR}/tests/install/consumer)
run("running the consumer" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/consumer/kq_consumer)
if(NOT run_output MATCHES "^cluster time [0-9][^\n]*\nrefused: Unknown option: 'no-such-option'\ntext: a text handed out\n$")
  message(FATAL_ERROR "the consumer printed\n${run_output}")
endif()

# The examples, built on their own against the package, store a file and
# read it back.
build_project(examples ${SOURCE_DIR}/examples)
run("storing and reading with the examples" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${CMAKE_COMMAND} -DSTORE_FILE=${WORK_DIR}/examples/store_file -DREAD_CLIP=${WORK_DIR}/examples/read_clip
  -DWORK_DIR=${WORK_DIR}/store_and_read -P ${SOURCE_DIR}/examples/StoreAndRead.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
