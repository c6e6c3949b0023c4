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
    lib/liborvala_vim.so lib/libxamkit.so
    lib/cmake/kqclient/kqclientConfig.cmake lib/cmake/kqclient/kqclientConfigVersion.cmake
    include/kqclient/KQPoolAPI.h include/kqclient/KQAPITypes.h include/kqclient/KQException.h
    include/kqclient/kq_os.h include/kqclient/xam_toolkit.h
    bin/kq_testcluster)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
# Our stand-ins for the XAM library and for an intercept library: an
# application brings its own XAM library, and an intercept beside the VIM
# would see every call.
file(GLOB_RECURSE stand_ins ${prefix}/*libxam.so ${prefix}/*KQIntercept* ${prefix}/*XamVim.h ${prefix}/*VIM_API.h)
if(stand_ins)
  message(FATAL_ERROR "stand-ins are installed: ${stand_ins}")
endif()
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
# WORK_DIR/name; further arguments go to the configuration.
function(build_project name source)
  run("configuring ${name}" ${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/${name}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release ${ARGN})
  run("building ${name}" ${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
endfunction()

build_project(consumer ${SOURCE_DIR}/tests/install/consumer)
run("running the consumer" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/consumer/kq_consumer)
if(NOT run_output MATCHES "^cluster time [0-9][^\n]*\nrefused: Unknown option: 'no-such-option'\ntext: a text handed out\n$")
  message(FATAL_ERROR "the consumer printed\n${run_output}")
endif()

# The examples, built on their own against the package, store a file and
# read it back.
#
# The XAM examples need a XAM library, which the package leaves to the
# application. Here it is our stand-in, copied out of the build tree into a
# directory of its own, without its run path: it looks for the VIM beside
# itself, where there is none, and then on the library path, which names the
# prefix alone. So the VIM it loads can only be the installed one.
set(xam_dir ${WORK_DIR}/xam)
file(COPY ${BUILD_DIR}/lib/libxam.so DESTINATION ${xam_dir})
file(RPATH_REMOVE FILE ${xam_dir}/libxam.so)
# Given as a cache script: a list on the command line would be split.
file(WRITE ${xam_dir}/xam.cmake
  "set(XAM_LIBRARY \"${xam_dir}/libxam.so\" CACHE FILEPATH \"\")\n"
  "set(XAM_INCLUDE_DIRS \"${SOURCE_DIR}/platform/xam/include;${SOURCE_DIR}/src/vim/include\" CACHE STRING \"\")\n")
build_project(examples ${SOURCE_DIR}/examples -C ${xam_dir}/xam.cmake)
run("storing and reading with the examples" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${CMAKE_COMMAND} -DSTORE_FILE=${WORK_DIR}/examples/store_file -DREAD_CLIP=${WORK_DIR}/examples/read_clip
  -DWORK_DIR=${WORK_DIR}/store_and_read -P ${SOURCE_DIR}/examples/StoreAndRead.cmake)
# Without the library path the stand-in finds no VIM at all: nothing of the
# build tree reaches it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QDN_CLUSTER_STORE=:memory:
    ${WORK_DIR}/examples/xam_store_file ${CMAKE_CURRENT_LIST_FILE}
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT errors MATCHES "error 1011 [^\n]*: cannot load the VIM liborvala_vim\\.so")
  message(FATAL_ERROR "xam_store_file without the library path exited ${result}: ${output}${errors}")
endif()
run("storing and reading with the XAM examples" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
  ${CMAKE_COMMAND} -DXAM_STORE_FILE=${WORK_DIR}/examples/xam_store_file
  -DXAM_READ_XUID=${WORK_DIR}/examples/xam_read_xuid
  -DWORK_DIR=${WORK_DIR}/xam_store_and_read -P ${SOURCE_DIR}/examples/XamStoreAndRead.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
