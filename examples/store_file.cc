// Stores a file as a clip: one tag whose blob data are the file's bytes.
// Prints the clip's id.
//
//   store_file FILE [CONNECTION_STRING]
//   store_file --help
//
// Without a connection string the clip goes to the embedded cluster ("qdn"),
// which keeps it for read_clip in its store (where, it says on standard
// error). FILE must be a regular file: its content address is computed
// before its bytes are sent, so it is read twice, which a pipe, a FIFO or a
// device cannot be; such input is refused before the cluster is reached.
// Exits non-zero when the clip's id could not be printed whole: it is the
// only handle to the stored data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ExampleHandles.h"

namespace {

const char kUsage[] = "usage: %s FILE [CONNECTION_STRING]\n";
const char kTagName[] = "file";

// Throws, with the system's reason, unless path is a regular file this
// program may read. Opened without waiting, so that a FIFO without a writer
// is refused, not waited for.
void checkInput(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot open ") + path + ": " + std::strerror(error));
  }
  struct stat info {};
  const int statted = ::fstat(fd, &info);
  const int error = errno;
  ::close(fd);
  if (statted != 0) throw std::runtime_error(std::string("cannot read ") + path + ": " + std::strerror(error));
  if (S_ISDIR(info.st_mode)) throw std::runtime_error(std::string("cannot read ") + path + ": " + std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error(std::string("cannot store ") + path +
                             ": not a regular file (it would be read twice); store a copy of it");
  }
}

// The clip id of the stored file into clipId (kContentAddressTextSize bytes).
void storeFile(const char* path, const char* cluster, char* clipId) {
  StPool pool(_KQPool_Open(cluster));
  StClip clip(_KQClip_Create(pool.get(), path));
  StTag top(_KQClip_GetTopTag(clip.get()));
  StTag tag(_KQTag_Create(top.get(), kTagName));
  StStream file(_KQStream_CreateFileForInput(path, "rb", kFileBufferSize));
  _KQTag_BlobWrite(tag.get(), file.get(), kNoOptions);
  file.close();
  tag.close();
  top.close();
  _KQClip_Write(clip.get(), clipId);
  clip.close();
  pool.close();
}

}  // namespace

int main(int argc, char** argv) {
  const int usage = usageStatus(argc, argv, kUsage, 1);
  if (usage != kArgumentsAccepted) return usage;
  char clipId[kContentAddressTextSize];
  reportEmbeddedStore(argv[0], clusterOf(argc, argv, 2));
  try {
    checkInput(argv[1]);
    storeFile(argv[1], clusterOf(argc, argv, 2), clipId);
  } catch (KQException& failure) {
    reportFailure(argv[0], failure);
    return 1;
  } catch (std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  std::printf("%s\n", clipId);
  return statusAfterOutput(argv[0], 0);
}
