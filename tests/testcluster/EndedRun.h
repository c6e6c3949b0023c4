// A run of a directory store that ends without closing it, as a crash, a
// kill or a power cut ends one: the next open of the store finds the run's
// record unlocked and checks the store whole.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testcluster {

// The wait status of a child process that runs `run` and then ends at
// once, running no destructor; -1 when there was no child.
inline int statusOfChildRunning(const std::function<void()>& run) {
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 1;
    try {
      run();
      status = 0;
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child ? status : -1;
}

// Runs `run` in a child process that then ends: what `run` opened stays
// open to the end (it releases it, as in `Store::inDirectory(root).release()`).
// True when `run` returned.
inline bool endsWithoutClosing(const std::function<void()>& run) {
  const int status = statusOfChildRunning(run);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `run` in a child process that kills itself part way through
// (raise(SIGKILL)); true when it was killed so.
inline bool killedDuring(const std::function<void()>& run) {
  const int status = statusOfChildRunning(run);
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testcluster
