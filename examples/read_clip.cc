// Reads the blob data of a clip that store_file wrote back into a file.
//
//   read_clip CLIP_ID FILE [CONNECTION_STRING]
//   read_clip --help
//
// Without a connection string the clip comes from the embedded cluster
// ("qdn"), whose store is below the user's data directory unless
// QDN_CLUSTER_STORE names another.
//
// FILE appears whole or not at all: the data go to a new file beside it,
// which replaces FILE only once every byte has been read and checked against
// the clip's content addresses. On any failure the new file is removed and
// an existing FILE is left as it was. The new file is created with mode 0666
// as the umask reduces it, as any file a program writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "ExampleHandles.h"

namespace {

const char kUsage[] = "usage: %s CLIP_ID FILE [CONNECTION_STRING]\n";
// Names tried for the new file before giving up: each is taken only when no
// file of that name exists, and another program may hold one.
const int kTemporaryNameAttempts = 16;
// Before the umask: the mode a program's new files have.
const mode_t kNewFileMode = 0666;

// The failure of a system call with its error (errno, taken before anything
// else can change it).
std::runtime_error systemFailure(const std::string& what, int error) {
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

// False when the clip has no tag to read.
bool readClip(const char* clipId, const std::string& path, const char* cluster) {
  StPool pool(_KQPool_Open(cluster));
  StClip clip(_KQClip_Open(pool.get(), clipId, kOpenClipAsTree));
  StTag top(_KQClip_GetTopTag(clip.get()));
  StTag tag(_KQTag_GetFirstChild(top.get()));
  if (tag.get() == nullptr) return false;
  TemporaryFile file(path);
  // The stream opens the new file again by its name: only a program that may
  // remove it from the directory could have put another file there, and that
  // program may replace the target as well.
  StStream stream(_KQStream_CreateFileForOutput(file.path(), "wb"));
  _KQTag_BlobRead(tag.get(), stream.get(), kNoOptions);
  stream.close();
  tag.close();
  top.close();
  clip.close();
  pool.close();
  file.replace(path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::printf(kUsage, argv[0]);
    return 0;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  reportEmbeddedStore(argv[0], clusterOf(argc, argv, 3));
  try {
    if (!readClip(argv[1], argv[2], clusterOf(argc, argv, 3))) {
      std::fprintf(stderr, "%s: clip %s has no tag\n", argv[0], argv[1]);
      return 1;
    }
  } catch (KQException& failure) {
    reportFailure(argv[0], failure);
    return 1;
  } catch (std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  return 0;
}
