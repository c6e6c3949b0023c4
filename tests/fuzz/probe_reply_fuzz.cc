// libFuzzer entry for the probe reply: every probe datagram the client
// sends to the emulated cluster is answered with the packets of the input
// (FuzzCluster.h), while the client opens a pool on it. What the probe
// reported is then read as callers read it: each cluster's information,
// replicas and time, and one exists request, which picks an access node of
// the node list the probe gave. Refusals are KQExceptions and are expected;
// the findings are crashes, sanitizer reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "KQClipTagAPI.h"
#include "Refusals.h"
#include "testcluster/WireFormat.h"

namespace {

// A clip id of the right form that the cluster does not hold.
const char kAbsentClip[] = "0123456789ABCe0123456789ABC";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StInput input;
  fuzz::answerWith(testcluster::kMsgProbe, testcluster::kProbeOpcode, fuzz::replyBodies(fuzz::bytesOf(data, size)));
  fuzz::StPool pool;
  if (pool.get() != nullptr) {
    fuzz::readPool(pool.get());
    fuzz::tolerant([&] { _KQClip_Exists(pool.get(), kAbsentClip); });
  }
  return 0;
}
