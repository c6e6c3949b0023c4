// A program of the tree run as a user runs it: a child process whose output
// (standard output and error together) is read as it comes, stopped with
// SIGTERM. The test cluster's program test and the benchmarks that measure
// that program start it so.
// Thread-safety: external synchronization required.
#ifndef CHILDPROGRAM_H
#define CHILDPROGRAM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// How long a child's output is waited for: long enough for a loaded machine;
// reached only when the child fails.
constexpr int kChildOutputWaitMillis = 5000;

class ChildProgram {
public:
  ChildProgram(const std::string& path, std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    mPid = ::fork();
    if (mPid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (std::string& a : arguments) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    mFd = out[0];
  }
  ~ChildProgram() {
    if (mPid > 0) stop();
    ::close(mFd);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return mPid; }
  // Output until `text` shows (or the wait runs out); all of it is kept.
  bool waitFor(const std::string& text) {
    while (mOutput.find(text) == std::string::npos) {
      if (!readMore()) return false;
    }
    return true;
  }
  // What follows `text` on the first line that holds it, once that line is
  // whole; "" when the wait runs out first.
  std::string lineAfter(const std::string& text) {
    if (!waitFor(text)) return "";
    const size_t start = mOutput.find(text) + text.size();
    while (mOutput.find('\n', start) == std::string::npos) {
      if (!readMore()) return "";
    }
    return mOutput.substr(start, mOutput.find('\n', start) - start);
  }
  // Exit status after SIGTERM.
  int stop() {
    ::kill(mPid, SIGTERM);
    return finish();
  }
  // Exit status once it ends by itself.
  int finish() {
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mPid = -1;
    waitFor("\x01");  // the rest of the output, up to end of file
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return mOutput; }

private:
  // What the child writes next, appended to the output; false at its end or
  // when the wait runs out.
  bool readMore() {
    char buffer[4096];
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, kChildOutputWaitMillis) <= 0) return false;
    const ssize_t n = ::read(mFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    mOutput.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t mPid = -1;
  int mFd = -1;
  std::string mOutput;
};

}  // namespace testsupport

#endif
