/*
 * The new file a reading example writes its data to: made beside the target
 * under a name of its own, it replaces the target only once every byte is in
 * it, so a read that fails leaves no file, or the old one untouched.
 *
 * External synchronization required: one thread uses a TemporaryFile.
 */
#ifndef TEMPORARYFILE_H
#define TEMPORARYFILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

// Names tried for the new file before giving up: each is taken only when no
// file of that name exists, and another program may hold one.
constexpr int kTemporaryNameAttempts = 16;
// Before the umask: the mode a program's new files have.
constexpr mode_t kNewFileMode = 0666;

// The failure of a system call with its error (errno, taken before anything
// else can change it).
inline std::runtime_error systemFailure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// A new file beside the target, made exclusively (no existing file, nor what
// a link points to, is ever opened under its name). The destructor removes
// it unless replace() moved it over the target.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string& target) {
    std::random_device random;
    char suffix[32];
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
      const std::string path = target + suffix;
      mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
      const int error = errno;
      if (mFd >= 0) {
        mPath = path;
        return;
      }
      if (error != EEXIST) throw systemFailure("cannot create " + path, error);
    }
    throw std::runtime_error("cannot create a new file beside " + target + ": every name tried exists");
  }
  ~TemporaryFile() {
    if (mFd >= 0) ::close(mFd);
    if (!mPath.empty()) ::unlink(mPath.c_str());
  }
  const char* path() const { return mPath.c_str(); }

  // Appends length bytes of data, all of them or none that count: a failed
  // write throws, and the file goes with the object.
  void write(const char* data, size_t length) {
    while (length > 0) {
      const ssize_t written = ::write(mFd, data, length);
      if (written < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        throw systemFailure("cannot write " + mPath, error);
      }
      data += written;
      length -= static_cast<size_t>(written);
    }
  }

  // Makes the file's bytes durable, then puts it under the target's name in
  // one step, so that the target is either the old file or the whole new one.
  void replace(const std::string& target) {
    if (::fsync(mFd) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mPath, error);
    }
    const int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mPath, error);
    }
    if (::rename(mPath.c_str(), target.c_str()) != 0) {
      const int error = errno;
      throw systemFailure("cannot rename " + mPath + " to " + target, error);
    }
    mPath.clear();
  }

  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

private:
  std::string mPath;
  int mFd = -1;
};

#endif
