// libFuzzer entry for the reply to a read, with the changeable items that a
// clip descriptor's read carries: every read the client asks of the
// emulated cluster is answered with the packets of the input
// (FuzzCluster.h). The clip the client opens is the one those packets
// carry, named by the content address of their data (field 118) end to end,
// so that a reply whose data arrives whole passes the digest check and its
// changeable items (fields 195 and 196) and descriptor are taken. The
// client opens it flat and as a tree; on the tree it places and releases
// holds and changes attributes over the items it read, and both are walked
// as an application walks them (ClipWalk.h), which sends the reads of
// their blobs the same packets. A third, flat opening reads the first half
// of each tag's data as a window, which the emulated cluster (reporting no
// block size) asks for in one request: a read that succeeds must have
// delivered no byte outside its window. Refusals are KQExceptions and are
// expected; the findings are crashes, sanitizer reports, leaks and a
// window read that delivered too much.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ClipWalk.h"
#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "KQClip.h"
#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQStreamAPI.h"
#include "KQStreamInfo.h"
#include "Refusals.h"
#include "testcluster/Digest.h"
#include "testcluster/ImportAnswers.h"
#include "testcluster/WireFormat.h"
#include "testcluster/WirePacket.h"

namespace {

using fuzz::tolerant;

// The clip id of the descriptor the bodies carry.
std::string carriedClipId(const std::vector<std::string>& bodies) {
  std::string data;
  for (const std::string& body : bodies) {
    const testcluster::DecodeResult decoded = testcluster::WirePacket::decodeBody(body);
    const testcluster::WireField* bytes = decoded.ok ? decoded.packet.find(testcluster::kFieldImportData) : nullptr;
    if (bytes != nullptr) {
      data += bytes->value;
    }
  }
  return testcluster::contentAddress(data, testcluster::kClipKind);
}

// Changes over the items read: a hold placed and one of those read
// released, an attribute set and one removed.
void changeItems(KQClip* clip) {
  tolerant([&] { _KQClip_SetRetentionHold(clip, 1, "fuzz"); });
  tolerant([&] { _KQClip_SetRetentionHold(clip, 0, "legal"); });
  tolerant([&] { _KQClip_SetMutableAttribute(clip, "application", "fuzz"); });
  tolerant([&] { _KQClip_DeleteMutableAttribute(clip, "owner"); });
}

// A stream that takes what it is handed in place and counts the bytes (userData:
// the count).
long takeInPlace(KQStreamInfo*) { return 0; }
long countTaken(KQStreamInfo* info) {
  *static_cast<long long*>(info->mUserData) += info->mTransferLen;
  info->mStreamPos += info->mTransferLen;
  return 0;
}

// The first half of each tag's data of a flat clip, read as a window.
void readWindows(KQClip* clip) {
  for (int walked = 0; walked < fuzz::kMaxWalkedTags; ++walked) {
    KQTag* tag = nullptr;
    if (!tolerant([&] { tag = _KQClip_FetchNext(clip); }) || tag == nullptr) {
      return;
    }
    long size = -1;
    tolerant([&] { size = _KQTag_GetBlobSize(tag); });
    const long length = size / 2;
    long long delivered = 0;
    KQBasicGenericStream* sink = nullptr;
    if (length > 0 && tolerant([&] {
          sink = _KQStream_CreateGenericStream(takeInPlace, countTaken, nullptr, nullptr, nullptr, &delivered);
        })) {
      if (tolerant([&] { _KQTag_BlobReadPartial(tag, sink, 0, length, 0); }) && delivered > length) {
        fuzz::finding("a window read delivered bytes outside its window");
      }
      tolerant([&] { _KQStream_Close(sink); });
    }
    tolerant([&] { _KQTag_Close(tag); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StInput input;
  const std::vector<std::string> bodies = fuzz::replyBodies(fuzz::bytesOf(data, size));
  const std::string clipId = carriedClipId(bodies);
  fuzz::answerWith(testcluster::kMsgZad, testcluster::kZadImport, bodies);
  fuzz::StPool pool;
  if (pool.get() == nullptr) {
    return 0;
  }
  for (const bool tree : {false, true}) {
    KQClip* clip = nullptr;
    if (tolerant(
            [&] { clip = _KQClip_Open(pool.get(), clipId.c_str(), tree ? KQClip::kTreeMode : KQClip::kFlatMode); })) {
      if (tree) {
        changeItems(clip);
      }
      fuzz::walkClip(clip, tree);
      tolerant([&] { _KQClip_Close(clip); });
    }
  }
  KQClip* clip = nullptr;
  if (tolerant([&] { clip = _KQClip_Open(pool.get(), clipId.c_str(), KQClip::kFlatMode); })) {
    readWindows(clip);
    tolerant([&] { _KQClip_Close(clip); });
  }
  return 0;
}
