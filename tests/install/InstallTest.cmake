# Installs the build tree into a fresh prefix, then configures, builds and
# runs projects against the installed package alone: the consumer project
# next to this script, a XAM application in C, and the examples. The
# programs run with the build and the source tree out of reach, so the
# installed libraries, plug-ins and the VIM must find each other through
# their own rpath; the C application is built there too.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCXX=... -DCC=... -P InstallTest.cmake
#
# The work directory is a new one in the system's temporary directory,
# outside both trees: removed when the test passes, named when it fails.
foreach(variable BUILD_DIR SOURCE_DIR CXX CC)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND mktemp -d --tmpdir kqclient-install.XXXXXX
  RESULT_VARIABLE result OUTPUT_VARIABLE WORK_DIR ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot make a work directory: ${errors}")
endif()
foreach(tree ${BUILD_DIR} ${SOURCE_DIR})
  string(FIND "${WORK_DIR}/" "${tree}/" position)
  if(position EQUAL 0)
    message(FATAL_ERROR "the work directory ${WORK_DIR} lies in ${tree}, which the programs must not reach")
  endif()
endforeach()
set(prefix ${WORK_DIR}/prefix)

# Runs a command in WORK_DIR, stops the test with its output when it fails;
# sets run_output to what it printed.
function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}\n(work directory ${WORK_DIR})")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

# Runs a command as run() does, with the build and the source tree out of
# reach: in a mount namespace of its own (unshare, the user mapped to root)
# an empty file system covers each tree, so nothing of them can be read,
# compiled against or loaded. WORK_DIR lies outside both. (The script holds
# no ';': it travels in a list of arguments.)
set(kUnshare unshare --user --map-root-user --mount)
set(kHideTrees [[
mount -t tmpfs kq-hidden "$1" || exit 1
if [ -d "$2" ]
then
  mount -t tmpfs kq-hidden "$2" || exit 1
fi
shift 2
exec "$@"
]])
function(run_without_trees what)
  run("${what}, the trees out of reach" ${kUnshare} sh -c "${kHideTrees}" sh ${BUILD_DIR} ${SOURCE_DIR} ${ARGN})
  set(run_output "${run_output}" PARENT_SCOPE)
endfunction()
execute_process(COMMAND ${kUnshare} true RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the trees cannot be put out of reach: '${kUnshare} true' failed (${result}): ${errors}"
    "User namespaces must be allowed (sysctl kernel.unprivileged_userns_clone=1).")
endif()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What an application needs is there, and what only this tree's tests need
# is not.
set(kStandInXam lib/xam-standin/libxam.so)
foreach(file
    lib/libKQCore.so lib/libKQXML.so lib/libKQStreams.so lib/libKQUtils.so lib/libkqos.so
    lib/libCPX_module64.so lib/libQDN_Cluster64.so lib/libKQMD5_Lib64.so lib/libKQSHA256_Lib64.so
    lib/liborvala_vim.so lib/libxamkit.so ${kStandInXam}
    lib/cmake/kqclient/kqclientConfig.cmake lib/cmake/kqclient/kqclientConfigVersion.cmake
    include/kqclient/KQPoolAPI.h include/kqclient/KQAPITypes.h include/kqclient/KQException.h
    include/kqclient/kq_os.h include/kqclient/xam_toolkit.h include/kqclient/VIM_API.h
    include/kqclient/XamLibrary.h
    bin/kq_testcluster)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
# An intercept library beside the VIM would see every call. The stand-in XAM
# library has a directory of its own: a libxam.so where libxamkit looks for
# one (beside itself) would be loaded in place of the XAM library an
# application names.
file(GLOB_RECURSE intercepts ${prefix}/*KQIntercept*)
file(GLOB_RECURSE xam_libraries RELATIVE ${prefix} ${prefix}/*libxam.so)
if(intercepts OR NOT xam_libraries STREQUAL kStandInXam)
  message(FATAL_ERROR "stand-ins are installed where they would be loaded unasked: ${intercepts} ${xam_libraries}")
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
# only, and the stand-in XAM library for the VIM in lib: a path into the
# build tree would load what was never installed.
file(GLOB libraries ${prefix}/lib/*.so)
foreach(library IN LISTS libraries ITEMS ${prefix}/${kStandInXam})
  set(expected "$ORIGIN")
  if(library STREQUAL "${prefix}/${kStandInXam}")
    set(expected "$ORIGIN/..")
  endif()
  file(READ_ELF ${library} RUNPATH runpath RPATH rpath)
  if(NOT runpath STREQUAL expected OR rpath)
    message(FATAL_ERROR "${library} has the run path '${runpath}' and rpath '${rpath}', not ${expected} alone")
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
run_without_trees("running the consumer" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${WORK_DIR}/consumer/kq_consumer)
if(NOT run_output MATCHES "^cluster time [0-9][^\n]*\nrefused: Unknown option: 'no-such-option'\ntext: a text handed out\n$")
  message(FATAL_ERROR "the consumer printed\n${run_output}")
endif()

# A XAM application in C (a C compiler, warnings as errors) links the
# package's toolkit and stand-in XAM library, whose C header declares the
# table of the VIM's functions, and runs with no library path: the stand-in
# finds the installed VIM through its run path. It is configured, built and
# run with the trees out of reach, from a copy of its sources.
file(COPY ${SOURCE_DIR}/tests/install/xam_application DESTINATION ${WORK_DIR}/sources)
run_without_trees("configuring the XAM application in C" ${CMAKE_COMMAND}
  -S ${WORK_DIR}/sources/xam_application -B ${WORK_DIR}/xam_application
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=Release)
run_without_trees("building the XAM application in C" ${CMAKE_COMMAND} --build ${WORK_DIR}/xam_application)
run_without_trees("running the XAM application in C" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${WORK_DIR}/xam_application/xam_application)
if(NOT run_output MATCHES
    "^application\\.text: XStream 1, property 0\nXUID [A-Za-z0-9+/]+=*: valid 1, as committed 1\nread 25 bytes: stored by a C application\n$")
  message(FATAL_ERROR "the XAM application in C printed\n${run_output}")
endif()

# The examples, built on their own against the package, store a file and
# read it back, as a clip and, through the package's stand-in XAM library,
# as an XSet, with no library path; they run from copies of their scripts.
build_project(examples ${SOURCE_DIR}/examples)
file(GLOB example_scripts ${SOURCE_DIR}/examples/*.cmake)
file(COPY ${example_scripts} DESTINATION ${WORK_DIR}/sources/examples)
run_without_trees("storing and reading with the examples" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${CMAKE_COMMAND} -DSTORE_FILE=${WORK_DIR}/examples/store_file -DREAD_CLIP=${WORK_DIR}/examples/read_clip
  -DWORK_DIR=${WORK_DIR}/store_and_read -P ${WORK_DIR}/sources/examples/StoreAndRead.cmake)
run_without_trees("storing and reading with the XAM examples" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
  ${CMAKE_COMMAND} -DXAM_STORE_FILE=${WORK_DIR}/examples/xam_store_file
  -DXAM_READ_XUID=${WORK_DIR}/examples/xam_read_xuid
  -DWORK_DIR=${WORK_DIR}/xam_store_and_read -P ${WORK_DIR}/sources/examples/XamStoreAndRead.cmake)
# A copy of the stand-in away from the package, first on the library path,
# finds no VIM: the one it loads is the package's, in lib above its own
# directory; the example reports the failed load with its reason.
file(COPY ${prefix}/${kStandInXam} DESTINATION ${WORK_DIR}/xam-elsewhere)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK_DIR}/xam-elsewhere QDN_CLUSTER_STORE=:memory:
    ${WORK_DIR}/examples/xam_store_file ${CMAKE_CURRENT_LIST_FILE}
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT errors MATCHES "error 1011 [^\n]*: cannot load the VIM liborvala_vim\\.so")
  message(FATAL_ERROR "xam_store_file with a stand-in away from the package exited ${result}: ${output}${errors}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
