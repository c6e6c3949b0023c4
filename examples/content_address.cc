// Prints the content address a file would be stored under as a blob.
//
//   content_address FILE...
//   content_address --help
//
// Reads each file through a file stream and computes its address without
// moving the stream, as the client does before it writes a blob.
#include <cstdio>

#include "ExampleProgram.h"
#include "KQBlobGuid.h"
#include "KQException.h"
#include "KQFileStream.h"
#include "KQStreams.h"
#include "KQStringBuffer.h"

namespace {

const char kUsage[] = "usage: %s FILE...\n";
const long long kReadBufferSize = 64 * 1024;
const long long kWholeStream = -1;

int printAddress(const char* path) {
  KQBasicGenericStream* stream = nullptr;
  try {
    stream = KQStreams::createFileStream(path, "rb", kReadBufferSize, KQFileStream::eIn, 0);
    stream->init();  // opens the file
    KQBlobGuid address;
    stream->calcID(address, kWholeStream);
    std::printf("%s  %s\n", address.toString(), path);
    stream->close();
    return 0;
  } catch (KQException& failure) {
    KQStringBuffer text;
    failure.toString(text);
    std::fprintf(stderr, "%s: %s", path, text.toStringConst());
    if (stream != nullptr) {
      try {
        stream->close();
      } catch (KQException&) {
      }
    }
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::printf(kUsage, argv[0]);
    return statusAfterOutput(argv[0], 0);
  }
  if (argc < 2) {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) failures += printAddress(argv[i]);
  return statusAfterOutput(argv[0], failures == 0 ? 0 : 1);
}
