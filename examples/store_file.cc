// Stores a file as a clip: one tag whose blob data are the file's bytes.
// Prints the clip's id.
//
//   store_file [--] FILE [CONNECTION_STRING]
//   store_file --help
//
// Without a connection string the clip goes to the embedded cluster, named
// by QDN_CLUSTER_NAME, else "qdn" (through that variable, so that no name
// server is asked), which keeps it for read_clip in its store (where, it
// says on standard error). FILE must be a regular file: its content address is computed
// before its bytes are sent, so it is read twice, which a pipe, a FIFO or a
// device cannot be; such input is refused before the cluster is reached.
// FILE "-" is standard input, when it is a regular file (store_file - < f).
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

const char kUsage[] =
    "usage: %s [--] FILE [CONNECTION_STRING]\n"
    "Stores FILE, a regular file (- for standard input redirected from one), as a clip and prints its id.\n"
    "Without CONNECTION_STRING the clip goes to the embedded cluster.\n";
const char kTagName[] = "file";

// Throws, with the system's reason, unless path is a regular file this
// program may read. Opened without waiting, so that a FIFO without a writer
// is refused, not waited for. name is path as the user knows it.
void checkInput(const char* path, const char* name) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot open ") + name + ": " + std::strerror(error));
  }
  struct stat info {};
  try {
    info = inputStatus(fd, name);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error(std::string("cannot store ") + name +
                             ": not a regular file (it would be read twice); store a copy of it");
  }
}

// The clip id of the stored file into clipId (kContentAddressTextSize bytes);
// the clip is named after the file as the user named it.
void storeFile(const char* path, const char* name, const char* cluster, char* clipId) {
  StPool pool(_KQPool_Open(cluster));
  StClip clip(_KQClip_Create(pool.get(), name));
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
  const ProgramArguments arguments(argc, argv, kUsage, 1, 2);
  if (arguments.status() != kArgumentsAccepted) return arguments.status();
  const char* program = arguments.program();
  const bool standardInput = isStandardStream(arguments.operand(0));
  // The clip's id, printed, is the only handle to what is stored.
  if (!standardStreamsChecked(program, {standardInput, true})) return 1;
  // Opened again by name, as the file stream reads it: the file standard
  // input was redirected from, from its start.
  const char* path = standardInput ? "/dev/stdin" : arguments.operand(0);
  const char* name = inputName(arguments.operand(0));
  const char* cluster = arguments.cluster(1);
  char clipId[kContentAddressTextSize];
  try {
    checkInput(path, name);
    reportEmbeddedStore(program, cluster);
    storeFile(path, name, cluster, clipId);
  } catch (KQException& failure) {
    reportFailure(program, failure);
    return 1;
  } catch (std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    return 1;
  }
  std::printf("%s\n", clipId);
  return statusAfterOutput(program, 0);
}
