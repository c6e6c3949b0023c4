#include "testcluster/StoreRun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "StoreDirectories.h"
#include "testcluster/StoreSystem.h"

namespace testcluster {

namespace {

constexpr char kRunsFolder[] = "/runs";
// What any store holds once it was opened (Store.h).
constexpr char kDescriptorsFolder[] = "/descriptors";
// mkostemp's pattern: six characters that make the name unique.
constexpr char kRunPattern[] = "/run-XXXXXX";
// Between a run's name and the rest of a temporary object's name.
constexpr char kRunNameEnd = '-';

// flock, again while a signal interrupts it.
int lockFile(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

StoreRun::StoreRun(const std::string& root) : mDirectory(root + kRunsFolder) {
  // A store without runs recorded was left by a version that did not record
  // them, however its last run ended; a new one holds nothing to check.
  if (makeDirectory(mDirectory)) {
    struct stat info {};
    mMustCheck = ::stat((root + kDescriptorsFolder).c_str(), &info) == 0;
    syncDirectory(root);
  }
  try {
    mOpening = ::open(mDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mOpening < 0 || lockFile(mOpening, LOCK_EX) != 0) throw storeError("cannot lock " + mDirectory);
    for (const std::string& name : directoryEntries(mDirectory)) {
      const std::string path = mDirectory + "/" + name;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // closed meanwhile
        throw storeError("cannot open " + path);
      }
      // A lock taken is dropped at once: whoever opens next finds the file
      // as this run did, until the check is done and it goes.
      if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
        mEnded.push_back(path);
      } else if (errno == EWOULDBLOCK) {
        mOpenRuns.insert(name);
      } else {
        const StoreError error = storeError("cannot lock " + path);
        ::close(fd);
        throw error;
      }
      ::close(fd);
    }
    mMustCheck = mMustCheck || !mEnded.empty();

    // This run's file, durable before the store serves: its inode, then
    // its entry.
    std::string pattern = mDirectory + kRunPattern;
    mFile = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (mFile < 0) throw storeError("cannot record a run in " + mDirectory);
    mName = pattern.substr(mDirectory.size() + 1);
    mOpenRuns.insert(mName);
    if (lockFile(mFile, LOCK_EX | LOCK_NB) != 0 || storeFsync(mFile) != 0) {
      const StoreError error = storeError("cannot record a run in " + mDirectory);
      ::unlink(pattern.c_str());
      throw error;
    }
    syncDirectory(mDirectory);
  } catch (...) {
    if (mFile >= 0) ::close(mFile);
    if (mOpening >= 0) ::close(mOpening);
    throw;
  }
}

StoreRun::~StoreRun() {
  if (mFile >= 0) ::close(mFile);
  if (mOpening >= 0) ::close(mOpening);
}

bool StoreRun::mayBeWritten(const std::string& temporaryName) const {
  for (const std::string& run : mOpenRuns) {
    if (temporaryName.size() > run.size() && temporaryName.compare(0, run.size(), run) == 0 &&
        temporaryName[run.size()] == kRunNameEnd) {
      return true;
    }
  }
  return false;
}

void StoreRun::checked() {
  // Not synced: a file that comes back after a power cut costs one check
  // more.
  for (const std::string& path : mEnded) ::unlink(path.c_str());
  mEnded.clear();
  mMustCheck = false;
  if (mOpening >= 0) ::close(mOpening);
  mOpening = -1;
}

void StoreRun::close() {
  if (mFile < 0) return;
  ::unlink((mDirectory + "/" + mName).c_str());
  ::close(mFile);
  mFile = -1;
}

}  // namespace testcluster
