// libFuzzer entry for the pool-information reply: every pool-information
// request the client sends to the emulated cluster is answered with the
// packets of the input (FuzzCluster.h), while the client opens a pool on it
// and then reads what the reply reported as callers read it: each
// cluster's information, replicas, time and capabilities (FuzzPool.h).
// Refusals are KQExceptions and are expected; the findings are crashes,
// sanitizer reports and leaks.
#include <stddef.h>
#include <stdint.h>

#include "FuzzCluster.h"
#include "FuzzInput.h"
#include "FuzzPool.h"
#include "testcluster/WireFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::StInput input;
  fuzz::answerWith(testcluster::kMsgPoolClient, testcluster::kPoolInfoOpcode,
                   fuzz::replyBodies(fuzz::bytesOf(data, size)));
  fuzz::StPool pool;
  if (pool.get() != nullptr) {
    fuzz::readPool(pool.get());
  }
  return 0;
}
