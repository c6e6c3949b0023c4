cmake_policy(VERSION 3.25)
# Fails when code of the VIM (DIR) uses a lock other than KQMutex. Every VIM
# lock must raise on a second lock by the thread that holds it, as KQMutex
# does; a recursive or plain system mutex would let it in or hang.
# Usage: cmake -DDIR=<src/vim> -P VimLocksAreKQMutex.cmake
file(GLOB_RECURSE files ${DIR}/*.h ${DIR}/*.cc)
set(other_locks "std::mutex|std::recursive_mutex|std::timed_mutex|std::shared_mutex|pthread_mutex_|KQRecursiveMutex")
set(failed FALSE)
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "${other_locks}")
  foreach(line IN LISTS lines)
    message(SEND_ERROR "${file}: ${line}")
    set(failed TRUE)
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "the VIM locks only with KQMutex")
endif()
