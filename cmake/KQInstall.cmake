# Installing the libraries as the CMake package kqclient:
#
#   cmake --install build --prefix P
#
# puts the libraries an application links (libkqos, libKQUtils, libKQStreams,
# libKQXML, libKQCore, and the XAM toolkit libxamkit), the plug-ins they load
# by name and the VIM (liborvala_vim) in P/lib, all with the rpath $ORIGIN so
# that they find each other there; the internal API's headers with every
# header they include, the exception tree a caller catches, the OS layer's
# header, the toolkit's xam_toolkit.h, the VIM's C header VIM_API.h and the
# stand-in XAM library's C header XamLibrary.h, in P/include/kqclient; and
# the package files in P/lib/cmake/kqclient, so that an application writes
# find_package(kqclient) and links kqclient::KQCore.
#
# libkqos is installed for what the API hands out: texts come from kq_malloc
# and are freed with its kq_free (kqclient::kqos), and the installed headers
# declare OS layer functions (kq_threads.h, through the locks of KQError.h),
# which only libkqos exports. The other libraries carry their own hidden
# copy of the layer and do not need it.
#
# A XAM application brings its XAM library, which loads liborvala_vim by its
# file name and provides the XAM_GetFieldType that libxamkit calls. One
# without a XAM library of its own links our stand-in (kqclient::xam,
# libxam.so), installed in P/lib/xam-standin: libxamkit looks for its
# libxam.so beside itself, in P/lib, where there is none, so the stand-in is
# loaded only when the application names it and never shadows a XAM library
# the application names. Its rpath $ORIGIN/.. leads it to the VIM in P/lib.
# The intercept stand-in stays in the build tree, as do the test programs,
# the test cluster's library and the benchmarks. The test cluster
# program kq_testcluster is installed in P/bin: it is the one cluster a user
# of the package can start on loopback to try a pool over the network, and it
# needs no library of the package.
include(CMakePackageConfigHelpers)

set(KQ_INSTALL_LIBDIR lib)
set(KQ_INSTALL_BINDIR bin)
set(KQ_INSTALL_INCLUDEDIR include/kqclient)
set(KQ_INSTALL_PACKAGEDIR ${KQ_INSTALL_LIBDIR}/cmake/kqclient)
set(KQ_INSTALL_XAMDIR ${KQ_INSTALL_LIBDIR}/xam-standin)

# The libraries an application links, in the order they build on each other;
# the toolkit builds on the XAM library alone.
set(KQ_PACKAGE_LIBRARIES kqos KQUtils KQStreams KQXML KQCore xamkit)
# The plug-ins those libraries load by name: the credential module, the
# local-cluster emulation behind the "qdn" address, and the digest libraries
# that the global options can name; and the VIM, which a XAM library loads by
# its file name.
set(KQ_PACKAGE_PLUGINS CPX_module qdn_cluster kqmd5_lib kqsha256_lib orvala_vim)

# The same names inside this tree, so that a project built here (the
# examples) and one built against the installed package link alike.
foreach(library IN LISTS KQ_PACKAGE_LIBRARIES ITEMS xam)
  add_library(kqclient::${library} ALIAS ${library})
endforeach()

# The directories the installed headers come from; they are installed flat.
set(KQ_PUBLIC_INCLUDE_DIRS
  ${PROJECT_SOURCE_DIR}/src/core/include
  ${PROJECT_SOURCE_DIR}/src/xml/include
  ${PROJECT_SOURCE_DIR}/src/streams/include
  ${PROJECT_SOURCE_DIR}/src/utils/include
  ${PROJECT_SOURCE_DIR}/src/kqos/include
  ${PROJECT_SOURCE_DIR}/src/xamkit/include
  ${PROJECT_SOURCE_DIR}/src/vim/include
  ${PROJECT_SOURCE_DIR}/platform/xam/include)

# Sets out to the given headers and every header they include, directly or
# not, from the public include directories. A quoted include found in none of
# them stops the configuration: the installed headers would not compile.
function(kq_header_closure out)
  set(pending ${ARGN})
  set(closure "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST closure)
      continue()
    endif()
    list(APPEND closure ${header})
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" name "${line}")
      set(resolved "")
      foreach(dir IN LISTS KQ_PUBLIC_INCLUDE_DIRS)
        if(EXISTS ${dir}/${name})
          set(resolved ${dir}/${name})
          break()
        endif()
      endforeach()
      if(NOT resolved)
        message(FATAL_ERROR "${header} includes \"${name}\", which no public include directory holds")
      endif()
      list(APPEND pending ${resolved})
    endforeach()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# The internal API, and what a caller needs to handle its failures: the
# exception tree, the error codes, the string buffer of the exceptions'
# texts, and kq_free for the texts handed out; the XAM toolkit's; and what a
# XAM application in C includes: the VIM's functions and the stand-in's
# table of them.
file(GLOB KQ_API_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/include/KQ*API.h)
kq_header_closure(KQ_INSTALLED_HEADERS
  ${KQ_API_HEADERS}
  ${PROJECT_SOURCE_DIR}/src/core/include/KQAPITypes.h
  ${PROJECT_SOURCE_DIR}/src/utils/include/KQException.h
  ${PROJECT_SOURCE_DIR}/src/utils/include/KQError.h
  ${PROJECT_SOURCE_DIR}/src/utils/include/KQStringBuffer.h
  ${PROJECT_SOURCE_DIR}/src/kqos/include/kq_os.h
  ${PROJECT_SOURCE_DIR}/src/xamkit/include/xam_toolkit.h
  ${PROJECT_SOURCE_DIR}/src/vim/include/VIM_API.h
  ${PROJECT_SOURCE_DIR}/platform/xam/include/XamLibrary.h)
# A header that starts to include another one changes the set.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KQ_INSTALLED_HEADERS})

install(TARGETS ${KQ_PACKAGE_LIBRARIES} EXPORT kqclientTargets
  LIBRARY DESTINATION ${KQ_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${KQ_INSTALL_INCLUDEDIR})
install(TARGETS ${KQ_PACKAGE_PLUGINS} LIBRARY DESTINATION ${KQ_INSTALL_LIBDIR})
set_target_properties(xam PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS xam EXPORT kqclientTargets
  LIBRARY DESTINATION ${KQ_INSTALL_XAMDIR}
  INCLUDES DESTINATION ${KQ_INSTALL_INCLUDEDIR})
install(TARGETS kq_testcluster RUNTIME DESTINATION ${KQ_INSTALL_BINDIR})
install(FILES ${KQ_INSTALLED_HEADERS} DESTINATION ${KQ_INSTALL_INCLUDEDIR})

install(EXPORT kqclientTargets NAMESPACE kqclient:: DESTINATION ${KQ_INSTALL_PACKAGEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kqclientConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/kqclientConfig.cmake
  INSTALL_DESTINATION ${KQ_INSTALL_PACKAGEDIR})
# Below 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/kqclientConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/kqclientConfig.cmake
  ${CMAKE_BINARY_DIR}/package/kqclientConfigVersion.cmake
  DESTINATION ${KQ_INSTALL_PACKAGEDIR})
