cmake_policy(VERSION 3.25)
# Fails when the library directory (DIR), where liborvala_vim is built, holds
# an intercept library: the VIM would load it in every test of the tree.
# Usage: cmake -DDIR=<dir> -P NoInterceptBesideVim.cmake
file(GLOB found ${DIR}/libKQIntercept*.so)
if(found)
  message(FATAL_ERROR "an intercept library beside the VIM: ${found}")
endif()
