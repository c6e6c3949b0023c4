// Reads the blob data of a clip that store_file wrote back into a file.
//
//   read_clip [--] CLIP_ID FILE [CONNECTION_STRING]
//   read_clip --help
//
// Without a connection string the clip comes from the embedded cluster,
// named by QDN_CLUSTER_NAME, else "qdn" (through that variable, so that no
// name server is asked), whose store is below the user's data directory
// unless QDN_CLUSTER_STORE names another.
//
// FILE appears whole or not at all: the data go to a new file beside it,
// which replaces FILE only once every byte has been read and checked against
// the clip's content addresses. On any failure, or when SIGINT, SIGTERM or
// SIGHUP end the read, the new file is removed and an existing FILE is left
// as it was. A new file is created with mode 0666 as the umask reduces it,
// as any file a program writes; a file replaced keeps its permission bits,
// and its owner and group as far as the program may set them (a group it
// cannot set leaves the file no group bits), and must be one the program
// could write and replace, which another user's file in a sticky directory
// is not (else it is refused before the cluster is reached). Other hard links to a file replaced keep its old bytes. A
// symbolic link stays a link to the file replaced; a FILE that is not a
// regular file (a device, a FIFO) is never replaced: the checked bytes are
// written into it. FILE "-" is standard output. The clip id and FILE are
// checked before the cluster, or the embedded cluster's store, is opened.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ExampleHandles.h"
#include "TemporaryFile.h"

namespace {

const char kUsage[] =
    "usage: %s [--] CLIP_ID FILE [CONNECTION_STRING]\n"
    "Reads the data of the clip CLIP_ID into FILE (- for standard output).\n"
    "Without CONNECTION_STRING the clip comes from the embedded cluster.\n";

// False when the clip has no tag to read. The file is the target, checked
// already.
bool readClip(const char* clipId, OutputFile& file, const char* cluster) {
  StPool pool(_KQPool_Open(cluster));
  StClip clip(_KQClip_Open(pool.get(), clipId, kOpenClipAsTree));
  StTag top(_KQClip_GetTopTag(clip.get()));
  StTag tag(_KQTag_GetFirstChild(top.get()));
  if (tag.get() == nullptr) return false;
  // The stream opens the new file again by its name: only a program that may
  // remove it from the directory could have put another file there, and that
  // program may replace the target as well.
  StStream stream(_KQStream_CreateFileForOutput(file.dataPath(), "wb"));
  _KQTag_BlobRead(tag.get(), stream.get(), kNoOptions);
  stream.close();
  tag.close();
  top.close();
  clip.close();
  pool.close();
  file.commit();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramArguments arguments(argc, argv, kUsage, 2, 3);
  if (arguments.status() != kArgumentsAccepted) return arguments.status();
  const char* program = arguments.program();
  if (!standardStreamsChecked(program, {false, isStandardStream(arguments.operand(1))})) return 1;
  const char* clipId = arguments.operand(0);
  const char* cluster = arguments.cluster(2);
  if (!valid_content_address(clipId)) {
    std::fprintf(stderr, "%s: not a clip id: %s\n", program, clipId);
    return 1;
  }
  try {
    // A target that cannot be written is refused before the cluster is reached.
    OutputFile file(arguments.operand(1));
    reportEmbeddedStore(program, cluster);
    if (!readClip(clipId, file, cluster)) {
      std::fprintf(stderr, "%s: clip %s has no tag\n", program, clipId);
      return 1;
    }
  } catch (KQException& failure) {
    reportFailure(program, failure);
    return 1;
  } catch (std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    return 1;
  }
  return 0;
}
