// libFuzzer entry for the profile clip, the clip in which a cluster keeps
// an application profile's metadata: what the input holds before its first
// "KSQ2" is the descriptor that the emulated cluster stores and keeps as
// the profile clip of the application (FuzzCluster.h); the packets after
// it, when there are any, answer every profile-clip request (the id of the
// clip, or the setting of a new one) in place of the cluster's own answers.
// The client opens a pool, which takes the profile clip's metadata, reads
// it item by item and the clip id stored in it, and adds an attribute,
// which writes a new profile clip and names it to the cluster. Refusals are
// KQExceptions and are expected; the findings are crashes, sanitizer
// reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "KQAPITypes.h"
#include "KQClipIDAPI.h"
#include "KQPoolAPI.h"
#include "Refusals.h"
#include "testcluster/Rule.h"
#include "testcluster/WireFormat.h"

namespace {

using fuzz::tolerant;

// Items of the pool's metadata read by index; a profile clip may hold more.
const int kMaxReadItems = 64;
const int kItemTextSize = 256;

void readProfile(KQPool* pool) {
  for (int i = 0; i < kMaxReadItems; ++i) {
    char name[kItemTextSize];
    char value[kItemTextSize];
    int nameLength = sizeof name;
    int valueLength = sizeof value;
    if (!tolerant([&] {
          _KQPoolClip_GetIndexAttribute(pool, i, sizeof name, name, &nameLength, sizeof value, value, &valueLength,
                                        KQ_RETURN_UTF8);
        })) {
      break;
    }
  }
  char clipId[kContentAddressTextSize];
  tolerant([&] { _KQPool_GetClipID(pool, clipId); });
  tolerant([&] { _KQPoolClip_SetAttribute(pool, "fuzz", "value"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  const std::string input = fuzz::bytesOf(data, size);
  const size_t packets = std::min(input.find(testcluster::kMagic), input.size());
  fuzz::StInput scripted;
  const fuzz::StProfileClip profile(input.substr(0, packets));
  if (packets < input.size()) {
    fuzz::answerWith(testcluster::kMsgAppProfile, testcluster::kAny, fuzz::replyBodies(input.substr(packets)));
  }
  fuzz::StPool pool;
  if (pool.get() != nullptr) {
    readProfile(pool.get());
  }
  return 0;
}
