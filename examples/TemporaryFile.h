/*
 * Where a reading example writes its data, so that the target is never
 * harmed. The data go to a new file of their own first; only once every byte
 * is in it do they reach the target:
 *  - a regular file, or none yet: the new file is made beside it and renamed
 *    over it in one step, so the target is either the old file or the whole
 *    new one; a symbolic link to a regular file stays a link, the file it
 *    leads to is the one replaced. A file that exists must be one the
 *    program could open for writing, as `cat > file` would, and one the
 *    rename may replace, which another user's file in a sticky directory
 *    is not (else it is refused before anything is read); the new
 *    file takes its permission bits, and its owner and group as far as the
 *    program may give them, without the group's bits when the group cannot
 *    be given. Other hard links to it keep the old bytes;
 *  - anything else that exists (a device, a FIFO, a link to either) and "-",
 *    standard output: the new file is made in the temporary directory and
 *    its bytes are written to the target in place, which is never replaced,
 *    so that a device reports its own error (ENOSPC on a full one);
 *  - a directory, or a link that leads nowhere, is refused.
 * A new file is removed when the read fails and when SIGINT, SIGTERM,
 * SIGHUP or SIGPIPE end the program.
 *
 * External synchronization required: one thread uses these classes, and a
 * program has at most one TemporaryFile at a time.
 */
#ifndef TEMPORARYFILE_H
#define TEMPORARYFILE_H

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Names tried for the new file before giving up: each is taken only when no
// file of that name exists, and another program may hold one.
constexpr int kTemporaryNameAttempts = 16;
// Before the umask: the mode a program's new files have.
constexpr mode_t kNewFileMode = 0666;
// The mode of a new file in the temporary directory, which others may list,
// and of one that replaces an existing file: the data are the owner's alone
// until they reach the target, whose rights the replacing file then takes.
constexpr mode_t kPrivateFileMode = 0600;
// The bits of a mode that a replacing file takes from the file it replaces.
constexpr mode_t kPermissionBits = 0777;
// The user whose programs may replace any file, in a sticky directory too.
constexpr uid_t kPrivilegedUser = 0;
// The target that stands for standard output.
constexpr const char* kStandardOutputTarget = "-";
// The bytes moved by one read and write when a new file is copied in place.
constexpr size_t kCopyPieceSize = 64 * 1024;
// The signals that end a program and must not leave its new file behind
// (SIGPIPE: standard output into a pipe whose reader is gone).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The failure of a system call with its error (errno, taken before anything
// else can change it).
inline std::runtime_error systemFailure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// The new file an ending signal removes: set while one exists. A handler
// reads it, so it is a fixed buffer, written only while those signals are
// blocked.
inline char* fileToRemoveOnSignal() {
  static char path[PATH_MAX] = "";
  return path;
}

// Removes the new file, then ends the program by the signal as it would
// have ended without a handler.
inline void removeFileAndEnd(int signal) {
  const char* path = fileToRemoveOnSignal();
  if (path[0] != '\0') ::unlink(path);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Blocks the ending signals for its lifetime, so that the new file's name
// and its presence change together as a handler sees them.
class StEndingSignalsBlocked {
public:
  StEndingSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kEndingSignals) sigaddset(&blocked, signal);
    ::sigprocmask(SIG_BLOCK, &blocked, &mPrevious);
  }
  ~StEndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &mPrevious, nullptr); }

  StEndingSignalsBlocked(const StEndingSignalsBlocked&) = delete;
  StEndingSignalsBlocked& operator=(const StEndingSignalsBlocked&) = delete;

private:
  sigset_t mPrevious;
};

// A new file named after base (base.part-XXXXXXXX) with the mode given,
// made exclusively (no existing file, nor what a link points to, is ever
// opened under its name). Its failures name shownAs, what the user knows it
// as, never its own name.
// The destructor, or an ending signal, removes it unless replace() moved it
// over the target.
class TemporaryFile {
public:
  TemporaryFile(const std::string& base, mode_t mode, const std::string& shownAs) : mShownAs(shownAs) {
    std::random_device random;
    char suffix[32];
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
      const std::string path = base + suffix;
      if (path.size() >= PATH_MAX) throw systemFailure("cannot create " + mShownAs, ENAMETOOLONG);
      StEndingSignalsBlocked blocked;
      mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      const int error = errno;
      if (mFd >= 0) {
        mPath = path;
        std::memcpy(fileToRemoveOnSignal(), path.c_str(), path.size() + 1);
        removeOnEndingSignals();
        return;
      }
      if (error != EEXIST) throw systemFailure("cannot create " + mShownAs, error);
    }
    throw std::runtime_error("cannot create " + mShownAs + ": every name tried for its new file exists");
  }
  ~TemporaryFile() {
    if (mFd >= 0) ::close(mFd);
    if (!mPath.empty()) forget(true);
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
        throw systemFailure("cannot write " + mShownAs, error);
      }
      data += written;
      length -= static_cast<size_t>(written);
    }
  }

  // Gives the file the permission bits of the file described, and its owner
  // and group as far as this program may: the owner only when it may give
  // files away (root), the group when it is one of the program's groups.
  // A group it cannot give leaves the file in the program's own group, whose
  // members the old group's rights were never meant for: the file then has
  // no group rights at all. Set-user-ID and set-group-ID bits are not
  // carried to new bytes. The owner comes first, since a change of owner
  // clears such bits.
  void takeRightsOf(const struct stat& old) {
    if (::fchown(mFd, old.st_uid, old.st_gid) != 0) (void)::fchown(mFd, static_cast<uid_t>(-1), old.st_gid);
    struct stat now {};
    if (::fstat(mFd, &now) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mShownAs, error);
    }
    mode_t mode = old.st_mode & kPermissionBits;
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_IRWXG);
    if (::fchmod(mFd, mode) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mShownAs, error);
    }
  }

  // Makes the file's bytes durable, then puts it under the target's name in
  // one step, so that the target is either the old file or the whole new one.
  void replace(const std::string& target) {
    if (::fsync(mFd) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mShownAs, error);
    }
    const int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mShownAs, error);
    }
    if (::rename(mPath.c_str(), target.c_str()) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mShownAs, error);
    }
    forget(false);
  }

  // Writes the whole file, from its start, to fd, which stands for target.
  void copyTo(int fd, const std::string& target) {
    if (::lseek(mFd, 0, SEEK_SET) != 0) {
      const int error = errno;
      throw systemFailure("cannot read " + mShownAs, error);
    }
    std::vector<char> piece(kCopyPieceSize);
    for (;;) {
      const ssize_t got = ::read(mFd, piece.data(), piece.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        throw systemFailure("cannot read " + mShownAs, error);
      }
      if (got == 0) return;
      for (ssize_t done = 0; done < got;) {
        const ssize_t written = ::write(fd, piece.data() + done, static_cast<size_t>(got - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
          const int error = errno;
          throw systemFailure("cannot write " + target, error);
        }
        done += written;
      }
    }
  }

  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

private:
  static void removeOnEndingSignals() {
    struct sigaction action {};
    action.sa_handler = removeFileAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
  }

  // The file is no longer this object's: removed first when remove is set.
  void forget(bool remove) {
    StEndingSignalsBlocked blocked;
    if (remove) ::unlink(mPath.c_str());
    fileToRemoveOnSignal()[0] = '\0';
    mPath.clear();
  }

  std::string mShownAs;
  std::string mPath;
  int mFd = -1;
};

// The target of a reading example, with the new file its data go to first
// (see the top of this file).
class OutputFile {
public:
  explicit OutputFile(const std::string& target) : mTarget(target) {
    mInPlace = target == kStandardOutputTarget || existsAsOtherThanRegular(target);
    if (mInPlace) {
      const std::string directory = temporaryDirectory();
      mFile.reset(new TemporaryFile(directory + "/" + kTemporaryName, kPrivateFileMode,
                                    "a temporary file in " + directory + " for " + shownTarget()));
      return;
    }
    mReplaced = regularFileBehind(target);
    mExisted = openableForWriting(mReplaced, target, mOld);
    if (mExisted) checkReplaceable(mReplaced, target, mOld);
    mFile.reset(new TemporaryFile(mReplaced, mExisted ? kPrivateFileMode : kNewFileMode, target));
  }

  // Where the data go until commit(): a regular file of its own.
  const char* dataPath() const { return mFile->path(); }
  void write(const char* data, size_t length) { mFile->write(data, length); }

  // Puts the data, which are all there, into the target.
  void commit() {
    if (!mInPlace) {
      if (mExisted) mFile->takeRightsOf(mOld);
      mFile->replace(mReplaced);
      return;
    }
    if (mTarget == kStandardOutputTarget) {
      mFile->copyTo(STDOUT_FILENO, "standard output");
      return;
    }
    // Neither made nor truncated: a device or FIFO takes the bytes as they
    // come, and only what exists is opened.
    const int fd = ::open(mTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      throw systemFailure("cannot open " + mTarget, error);
    }
    try {
      mFile->copyTo(fd, mTarget);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + mTarget, error);
    }
  }

private:
  // True when the target exists and is, or leads to, neither a regular file
  // nor a directory; throws for a directory and a link that leads nowhere.
  static bool existsAsOtherThanRegular(const std::string& target) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0) return false;  // made new, or refused when made
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + target + " (a symbolic link)", error);
    }
    if (S_ISDIR(info.st_mode)) throw systemFailure("cannot write " + target, EISDIR);
    return !S_ISREG(info.st_mode);
  }

  // The name the new file replaces: the target, or the regular file that a
  // symbolic link target leads to, so that the link stays.
  static std::string regularFileBehind(const std::string& target) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) {
      const int error = errno;
      throw systemFailure("cannot write " + target + " (a symbolic link)", error);
    }
    const std::string behind(resolved);
    std::free(resolved);
    return behind;
  }

  // False when path does not exist; true, with what it is in old, when it
  // is a file this program could open for writing. Throws, with the
  // system's reason and the target's name, for any other. Opened without
  // waiting and closed at once: nothing is written, nor truncated.
  static bool openableForWriting(const std::string& path, const std::string& target, struct stat& old) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT) return false;
      throw systemFailure("cannot write " + target, error);
    }
    const int statted = ::fstat(fd, &old);
    const int error = errno;
    ::close(fd);
    if (statted != 0) throw systemFailure("cannot write " + target, error);
    return true;
  }

  // Throws, naming the target, when the rename would not be allowed to
  // replace the file described by old at path: in a directory with the
  // sticky bit (as /tmp), only the file's owner, the directory's owner and
  // a privileged program may. Asked before anything is read, so that the
  // refusal does not come after the whole read.
  static void checkReplaceable(const std::string& path, const std::string& target, const struct stat& old) {
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
      const int error = errno;
      throw systemFailure("cannot write " + target, error);
    }
    const uid_t user = ::geteuid();
    if ((info.st_mode & S_ISVTX) == 0 || user == kPrivilegedUser || user == old.st_uid || user == info.st_uid) return;
    throw systemFailure("cannot write " + target + " (another user's file in a sticky directory)", EPERM);
  }

  static std::string temporaryDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return directory != nullptr && directory[0] == '/' ? directory : "/tmp";
  }

  // The target as messages name it.
  std::string shownTarget() const { return mTarget == kStandardOutputTarget ? "standard output" : mTarget; }

  // The start of the new file's name in the temporary directory.
  static constexpr const char* kTemporaryName = "kqclient-read";

  std::string mTarget;
  std::string mReplaced;
  bool mInPlace = false;
  // Whether the regular file replaced existed, and what it was then.
  bool mExisted = false;
  struct stat mOld {};
  std::unique_ptr<TemporaryFile> mFile;
};

#endif
