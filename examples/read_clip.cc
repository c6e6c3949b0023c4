// Reads the blob data of a clip that store_file wrote back into a file.
//
//   read_clip CLIP_ID FILE [CONNECTION_STRING]
//
// Without a connection string the clip comes from the embedded cluster
// ("qdn"), whose store QDN_CLUSTER_STORE names.
#include <cstdio>

#include "ExampleHandles.h"

namespace {

// False when the clip has no tag to read.
bool readClip(const char* clipId, const char* path, const char* cluster) {
  StPool pool(_KQPool_Open(cluster));
  StClip clip(_KQClip_Open(pool.get(), clipId, kOpenClipAsTree));
  StTag top(_KQClip_GetTopTag(clip.get()));
  StTag tag(_KQTag_GetFirstChild(top.get()));
  if (tag.get() == nullptr) return false;
  StStream file(_KQStream_CreateFileForOutput(path, "wb"));
  _KQTag_BlobRead(tag.get(), file.get(), kNoOptions);
  file.close();
  tag.close();
  top.close();
  clip.close();
  pool.close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s CLIP_ID FILE [CONNECTION_STRING]\n", argv[0]);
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
  }
  return 0;
}
