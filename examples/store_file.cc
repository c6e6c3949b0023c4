// Stores a file as a clip: one tag whose blob data are the file's bytes.
// Prints the clip's id.
//
//   store_file FILE [CONNECTION_STRING]
//   store_file --help
//
// Without a connection string the clip goes to the embedded cluster ("qdn"),
// which keeps it for read_clip in its store (where, it says on standard
// error).
#include <cstdio>

#include "ExampleHandles.h"

namespace {

const char kUsage[] = "usage: %s FILE [CONNECTION_STRING]\n";
const char kTagName[] = "file";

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
    storeFile(argv[1], clusterOf(argc, argv, 2), clipId);
  } catch (KQException& failure) {
    reportFailure(argv[0], failure);
    return 1;
  }
  std::printf("%s\n", clipId);
  return 0;
}
