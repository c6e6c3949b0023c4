// Prints the content address a file would be stored under as a blob.
//
//   content_address [--] FILE...
//   content_address --help
//
// Reads a regular file through a file stream and computes its address
// without moving the stream, as the client does before it writes a blob.
// Input that cannot be read twice (a pipe, a FIFO, a device) is read once,
// through a stream of its own. FILE "-" is standard input. A file that
// cannot be read is said in one line, and the others are still read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExampleProgram.h"
#include "KQBlobGuid.h"
#include "KQException.h"
#include "KQFileStream.h"
#include "KQStreams.h"
#include "KQStringBuffer.h"

namespace {

const char kUsage[] =
    "usage: %s [--] FILE...\n"
    "Prints the content address of each FILE (- for standard input), and needs no cluster.\n";
const long long kReadBufferSize = 64 * 1024;
const long long kWholeStream = -1;
// What a stream procedure answers when it fails.
const long kProcedureFailed = -1;

// Input read once: the stream's procedures read it from its descriptor.
struct OnceSource {
  int fd;
  std::vector<char> buffer;
  int error = 0;
};

long readOnce(KQStreamInfo* info) {
  OnceSource* source = static_cast<OnceSource*>(info->mUserData);
  const size_t wanted = info->mTransferLen < static_cast<KQLong>(source->buffer.size())
                            ? static_cast<size_t>(info->mTransferLen)
                            : source->buffer.size();
  ssize_t got = -1;
  do {
    got = ::read(source->fd, source->buffer.data(), wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    source->error = errno;
    return kProcedureFailed;
  }
  info->mBuffer = source->buffer.data();
  info->mTransferLen = got;
  info->mStreamPos += got;
  info->mEOF = got == 0 && wanted > 0;
  return 0;
}

// Closes a stream when a failure leaves the block early, dropping the
// close's own failure, which would hide the first one.
struct StreamCloser {
  void operator()(KQBasicGenericStream* stream) const {
    try {
      stream->close();
    } catch (KQException&) {
    }
  }
};
using StStream = std::unique_ptr<KQBasicGenericStream, StreamCloser>;

std::string messageOf(const KQException& failure) {
  std::unique_ptr<KQStringBuffer> message(failure.GetMessage());
  return message ? message->toStringConst() : "error " + std::to_string(failure.getErrorCode());
}

// The address of the input that fd reads, opened as path; name is what the
// user called it. Throws std::runtime_error, its text one line.
std::string addressOf(int fd, const char* path, const std::string& name) {
  const struct stat info = inputStatus(fd, name);
  KQBlobGuid address;
  OnceSource once{fd, std::vector<char>(static_cast<size_t>(kReadBufferSize))};
  try {
    if (S_ISREG(info.st_mode)) {
      StStream stream(KQStreams::createFileStream(path, "rb", kReadBufferSize, KQFileStream::eIn, 0));
      stream->init();  // opens the file
      stream->calcID(address, kWholeStream);
      stream.release()->close();
    } else {
      StStream stream(KQStreams::createCustomStream(readOnce, nullptr, nullptr, nullptr, nullptr, &once));
      stream->GetInfo()->mReadFlag = 1;
      stream->init();
      // Read once: no mark to come back to.
      stream->calcIDWithChangeMark(address, kWholeStream);
      stream.release()->close();
    }
  } catch (KQException& failure) {
    const std::string cause = once.error != 0 ? std::strerror(once.error) : messageOf(failure);
    throw std::runtime_error("cannot read " + name + ": " + cause);
  }
  return address.toString();
}

// 0 after the address of the file is printed, else 1, the failure said on
// standard error.
int printAddress(const char* program, const char* operand) {
  const bool standardInput = isStandardStream(operand);
  // A regular file given as "-" is opened again by name by its file stream.
  const char* path = standardInput ? "/dev/stdin" : operand;
  const std::string name = inputName(operand);
  const int fd = standardInput ? STDIN_FILENO : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::fprintf(stderr, "%s: cannot open %s: %s\n", program, name.c_str(), std::strerror(error));
    return 1;
  }
  int status = 0;
  try {
    const std::string address = addressOf(fd, path, name);
    std::printf("%s  %s\n", address.c_str(), operand);
  } catch (std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    status = 1;
  }
  if (!standardInput) ::close(fd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramArguments arguments(argc, argv, kUsage, 1, ProgramArguments::kAnyNumber);
  if (arguments.status() != kArgumentsAccepted) return arguments.status();
  bool readsInput = false;
  for (int i = 0; i < arguments.count(); ++i) readsInput = readsInput || isStandardStream(arguments.operand(i));
  if (!standardStreamsChecked(arguments.program(), {readsInput, true})) return 1;
  int failures = 0;
  for (int i = 0; i < arguments.count(); ++i) failures += printAddress(arguments.program(), arguments.operand(i));
  return statusAfterOutput(arguments.program(), failures == 0 ? 0 : 1);
}
